/*
 * Turns 0x00RRGGBB pixels into PNG bytes and back. png_encode stores unfiltered RGB rows, deflates
 * them with zlib at level 6, and wraps them in one IHDR, one IDAT and one IEND chunk. png_write
 * sends those bytes through OutputFile, so a regular file is replaced only once it is complete.
 * png_write_new creates the file exclusively and unlinks it on any failure. png_decode reverses
 * the chunk layout and the five row filters for 8-bit RGB or RGBA images.
 */
#include "host/export/png.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/export/output_file.h"
#include "host/runtime.h"

namespace {

// Most significant byte first: 640 (0x00000280) appends 00 00 02 80.
void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// The CRC covers the type and the data but not the length, so it starts at `start`, just after the
// length.
void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put_be32(out, uint32_t(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, out.data() + start, uInt(out.size() - start));
  put_be32(out, uint32_t(crc));
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

}  // namespace

// Each row is a filter byte followed by 3 bytes per pixel, so 320x240 gives 240 * 961 = 230640 raw
// bytes. row_pixels is the step between rows in `pixels` and may exceed width.
std::vector<uint8_t> png_encode(const uint32_t* pixels, int width, int height, int row_pixels) {
  std::vector<uint8_t> raw;
  raw.reserve(size_t(height) * (size_t(width) * 3 + 1));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    const uint32_t* row = pixels + size_t(y) * size_t(row_pixels);
    for (int x = 0; x < width; ++x) {
      raw.push_back(uint8_t(row[x] >> 16));
      raw.push_back(uint8_t(row[x] >> 8));
      raw.push_back(uint8_t(row[x]));
    }
  }
  uLongf packed_size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  // With a bound-sized buffer only zlib's own allocation can fail.
  if (compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), 6) != Z_OK) host_out_of_memory();
  // compress2 sets packed_size to the bytes it actually produced.
  packed.resize(packed_size);

  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  put_be32(ihdr, uint32_t(width));
  put_be32(ihdr, uint32_t(height));
  // Bit depth 8, colour type 2 (RGB), then compression, filter and interlace methods, all 0.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

bool png_write(const std::string& path, const uint32_t* pixels, int width, int height,
               int row_pixels, std::string* error) {
  std::vector<uint8_t> bytes = png_encode(pixels, width, height, row_pixels);
  OutputFile f;
  std::string why;
  if (f.open(path, &why) && f.write(bytes.data(), bytes.size(), &why) && f.commit(&why)) return true;
  if (error) *error = why;
  return false;
}

bool png_write_new(const std::string& path, const uint32_t* pixels, int width, int height,
                   int row_pixels, bool* exists, std::string* error) {
  *exists = false;
  std::vector<uint8_t> bytes = png_encode(pixels, width, height, row_pixels);
  // O_EXCL makes the open fail with EEXIST when anything already has this name, so nothing is ever
  // overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *exists = errno == EEXIST;
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  int failure = 0;
  while (left > 0 && failure == 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno != EINTR) failure = errno;
    if (n > 0) {
      p += n;
      left -= size_t(n);
    }
  }
  // A failing close also counts, but only when no write failed first, so the first error is the
  // one reported.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0) return true;
  ::unlink(path.c_str());
  *error = "cannot write " + path + ": " + std::strerror(failure);
  return false;
}

bool png_decode(const std::vector<uint8_t>& png, std::vector<uint32_t>* pixels, int* width,
                int* height) {
  // 33 bytes are the 8-byte signature plus a whole IHDR chunk (12 bytes of framing and 13 of
  // data).
  if (png.size() < 33 || std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return false;
  size_t pos = 8;
  uint32_t w = 0, h = 0;
  int channels = 0;
  std::vector<uint8_t> idat;
  while (pos + 12 <= png.size()) {
    uint32_t len = be32(&png[pos]);
    // Every chunk carries 12 bytes of length, type and CRC around its data. The CRC is not
    // compared.
    if (pos + 12 + len > png.size()) return false;
    const uint8_t* type = &png[pos + 4];
    const uint8_t* data = &png[pos + 8];
    if (std::memcmp(type, "IHDR", 4) == 0) {
      w = be32(data);
      h = be32(data + 4);
      if (data[8] != 8 || data[12] != 0) return false;
      // Colour type 2 has 3 bytes per pixel and type 6 has 4. Other types are refused.
      channels = data[9] == 2 ? 3 : data[9] == 6 ? 4 : 0;
      if (channels == 0) return false;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      idat.insert(idat.end(), data, data + len);
    }
    pos += 12 + len;
  }
  if (w == 0 || h == 0 || w > 16384 || h > 16384) return false;
  size_t stride = size_t(w) * size_t(channels);
  // The buffer holds exactly the size the header implies, so output that comes up short fails the
  // raw_size check.
  std::vector<uint8_t> raw((stride + 1) * h);
  uLongf raw_size = uLongf(raw.size());
  if (uncompress(raw.data(), &raw_size, idat.data(), uLong(idat.size())) != Z_OK ||
      raw_size != raw.size())
    return false;
  std::vector<uint8_t> prev(stride, 0), cur(stride);
  pixels->assign(size_t(w) * h, 0);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t filter = raw[y * (stride + 1)];
    const uint8_t* src = &raw[y * (stride + 1) + 1];
    for (size_t i = 0; i < stride; ++i) {
      // a is the same channel one pixel to the left, b is the one above, c is the one above-left.
      // Each is zero past the left edge, and b and c are zero on the first row because prev starts
      // zeroed.
      int a = i >= size_t(channels) ? cur[i - size_t(channels)] : 0;
      int b = prev[i];
      int c = i >= size_t(channels) ? prev[i - size_t(channels)] : 0;
      int v = src[i];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) / 2; break;
        case 4: {
          // Paeth predictor: on ties a wins, then b.
          int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          v += (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: return false;
      }
      // Storing the sum as uint8_t keeps it modulo 256, as the filters define.
      cur[i] = uint8_t(v);
    }
    for (uint32_t x = 0; x < w; ++x) {
      // Only the first three bytes of each pixel are used, so an RGBA alpha byte is dropped.
      const uint8_t* px = &cur[x * size_t(channels)];
      (*pixels)[y * size_t(w) + x] = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
    }
    prev = cur;
  }
  *width = int(w);
  *height = int(h);
  return true;
}
