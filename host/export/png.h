// Minimal PNG writer (8-bit RGB, zlib-compressed) for screenshots and frame dumps.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Encodes 0x00RRGGBB pixels (row_pixels apart) as PNG bytes. Memory it
// cannot have goes where a failed new goes (host_out_of_memory), here and in
// the writers below.
std::vector<uint8_t> png_encode(const uint32_t* pixels, int width, int height, int row_pixels);
// Writes as host/export/output_file.h does (a regular file atomically). False with a
// message in *error.
bool png_write(const std::string& path, const uint32_t* pixels, int width, int height,
               int row_pixels, std::string* error);
// Writes a new file at `path` and never replaces one: false with *exists set
// when something is already there; false with a message in *error on any
// other failure, leaving no partial file.
bool png_write_new(const std::string& path, const uint32_t* pixels, int width, int height,
                   int row_pixels, bool* exists, std::string* error);
// Decodes what png_encode writes (8-bit RGB or RGBA, non-interlaced) into
// 0x00RRGGBB; false on anything else. For tests and tools.
bool png_decode(const std::vector<uint8_t>& png, std::vector<uint32_t>* pixels, int* width,
                int* height);
