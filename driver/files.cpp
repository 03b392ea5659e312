// File layer. Host files go through the platform's DOS-like file calls with a
// 4,000-byte low-memory bounce buffer, as DOS needed; records are read in
// place through the cursor stored inside the record.
#include "driver/files.h"

#include <cstring>

#include "driver/records.h"
#include "extender/extender.h"
#include "platform/platform.h"

// Every call below dispatches on this at call time, so a handle opened under one source must be
// used while the same source is selected.
uint8_t file_source = FILE_SOURCE_HOST;

namespace {

// Host transfers go in pieces of at most this size: 10,000 bytes move as 4,000, 4,000 and 2,000.
constexpr uint32_t BOUNCE_BYTES = 4000;

// Read through memcpy so the field may sit at any alignment; the value is in host byte order.
uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Record handle -> cursor field; the size field follows it, the data after that.
uint8_t* record_cursor(uint32_t handle) { return records_image_base() + (handle & FILE_ID_MASK); }
// The cursor field and the size field take 4 bytes each before the data.
uint32_t record_first_data(uint32_t handle) { return (handle & FILE_ID_MASK) + 8; }

bool record_open(const char* name, uint8_t mode, uint32_t* handle) {
  // Only plain read mode is accepted, because records are read in place and never written.
  if ((mode & 3) != FILE_MODE_READ) {
    last_error = ERR_FILE_OPEN;
    *handle = FILE_INVALID;
    return false;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(name);
  p += std::strlen(name) + 1;
  // The cursor field starts just after the name's NUL, so the handle is that field's offset in the
  // image.
  uint32_t cursor_offset = static_cast<uint32_t>(p - records_image_base());
  *handle = cursor_offset;
  // Opening rewinds the cursor to the first data byte, so a record opened again reads from its
  // start.
  store32(record_cursor(cursor_offset), cursor_offset + 8);
  last_error = 0;
  return true;
}

bool record_read(uint32_t handle, void* buffer, uint32_t count) {
  uint8_t* field = record_cursor(handle);
  uint32_t cursor = load32(field);
  uint32_t first = record_first_data(handle);
  uint32_t size = load32(field + 4);
  // Reads stay inside the record's data: a truncated file must fail to load
  // rather than read the next record or past the image.
  uint64_t end = uint64_t(first) + size;
  // The 64-bit sums cannot wrap. A cursor that file_seek moved before the data also fails here.
  // With size 100 and the cursor 90 bytes in, reading 20 gives 110 > 100 and fails with nothing
  // copied.
  if (cursor < first || uint64_t(cursor) + count > end) {
    last_error = ERR_FILE_READ;
    return false;
  }
  std::memcpy(buffer, records_image_base() + cursor, count);
  // The cursor moves only after a successful copy.
  store32(field, cursor + count);
  return true;
}

bool host_open(const char* name, uint8_t mode, uint32_t* handle) {
  int32_t h;
  uint8_t code;
  if (mode & FILE_MODE_CREATE) {
    h = platform_file_create(name, (mode & 2) != 0);
    code = ERR_FILE_CREATE;
  } else {
    h = platform_file_open(name, mode & 3);
    code = ERR_FILE_OPEN;
  }
  // Only 16 bits of the handle word hold the platform handle, so larger values are refused.
  if (h < 0 || h > 0xFFFF) {
    last_error = code;
    *handle = FILE_INVALID;
    return false;
  }
  *handle = static_cast<uint32_t>(h);
  return true;
}

bool host_read(uint32_t handle, void* buffer, uint32_t count) {
  if (count == 0) return true;
  uint8_t* bounce = static_cast<uint8_t*>(mem_alloc_low(BOUNCE_BYTES));
  if (bounce == nullptr) return false;
  uint16_t h = static_cast<uint16_t>(handle & 0xFFFF);
  // The FILE_WRITE bit turns this call into a write through the same bounce buffer.
  bool writing = (handle & FILE_WRITE) != 0;
  uint8_t* user = static_cast<uint8_t*>(buffer);
  bool ok = true;
  while (count > 0) {
    uint32_t piece = count < BOUNCE_BYTES ? count : BOUNCE_BYTES;
    if (writing) {
      std::memcpy(bounce, user, piece);
      ok = platform_file_write(h, bounce, piece);
    } else {
      ok = platform_file_read(h, bounce, piece);
      if (ok) std::memcpy(user, bounce, piece);
    }
    if (!ok) {
      // A failed write is also reported as ERR_FILE_READ.
      last_error = ERR_FILE_READ;
      break;
    }
    user += piece;
    count -= piece;
  }
  // The buffer is released on success and after a failed piece alike.
  mem_free(bounce);
  return ok;
}

}  // namespace

bool file_open(const char* name, uint8_t mode, uint32_t* handle) {
  if (file_source == FILE_SOURCE_RECORDS) return record_open(name, mode, handle);
  return host_open(name, mode, handle);
}

bool file_close(uint32_t handle) {
  if (file_source == FILE_SOURCE_RECORDS) return true;
  // A handle from a failed open has bit 17 set and closes as success without a platform call.
  if (handle & FILE_INVALID) return true;
  if (!platform_file_close(static_cast<uint16_t>(handle & 0xFFFF))) {
    last_error = ERR_FILE_CLOSE;
    return false;
  }
  return true;
}

bool file_read(uint32_t handle, void* buffer, uint32_t count) {
  if (file_source == FILE_SOURCE_RECORDS) return record_read(handle, buffer, count);
  return host_read(handle, buffer, count);
}

bool file_size(uint32_t handle, uint32_t* size) {
  if (file_source == FILE_SOURCE_RECORDS) {
    *size = load32(record_cursor(handle) + 4);
    return true;
  }
  uint16_t h = static_cast<uint16_t>(handle & 0xFFFF);
  uint32_t here = 0, end = 0, back = 0;
  // Saves the position (origin 1), seeks to the end (origin 2) for the size, then returns to the
  // saved position (origin 0).
  if (!platform_file_seek(h, 1, 0, &here) || !platform_file_seek(h, 2, 0, &end) ||
      !platform_file_seek(h, 0, static_cast<int32_t>(here), &back)) {
    last_error = ERR_FILE_SIZE;
    return false;
  }
  *size = end;
  return true;
}

bool file_seek(uint32_t handle, int32_t offset, uint32_t* position) {
  bool relative = (handle & FILE_SEEK_RELATIVE) != 0;
  if (file_source == FILE_SOURCE_RECORDS) {
    uint8_t* field = record_cursor(handle);
    uint32_t first = record_first_data(handle);
    // The signed offset is added as unsigned, so a negative offset wraps and moves backwards.
    // Nothing is bounded here; the next record_read refuses a cursor outside the data.
    uint32_t cursor = relative ? load32(field) + static_cast<uint32_t>(offset)
                               : first + static_cast<uint32_t>(offset);
    store32(field, cursor);
    *position = cursor - first;
    return true;
  }
  uint16_t h = static_cast<uint16_t>(handle & 0xFFFF);
  if (!platform_file_seek(h, relative ? 1 : 0, offset, position)) {
    last_error = ERR_FILE_SEEK;
    return false;
  }
  return true;
}

void console_print(const char* text) {
  size_t n = 0;
  while (text[n] != '$') ++n;
  platform_console_write(text, n);
}

void console_print_hex32(uint32_t value) {
  static const char DIGITS[] = "0123456789abcdef";
  char out[10];
  out[0] = '0';
  // Digits are taken from the top nibble down, so 0x1A prints as 00000001ah.
  for (int i = 0; i < 8; ++i) out[1 + i] = DIGITS[(value >> (28 - 4 * i)) & 15];
  out[9] = 'h';
  platform_console_write(out, sizeof out);
}
