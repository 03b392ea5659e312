/*
 * Holds the record image that file calls read, set by records_use_image together with its name
 * index, and finds records in it. A lookup scans the index with strcmp and returns a pointer into
 * the image at the entry's name offset. The data and size are then reached by stepping past that
 * name field's NUL and the 4-byte cursor. Until an image is set the count is zero, so every lookup
 * returns null.
 */
#include "driver/records.h"

#include <cstring>

namespace {
uint8_t* image_base = nullptr;
uint32_t image_size = 0;
const RecordIndexEntry* image_index = nullptr;
uint32_t image_count = 0;

uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
}  // namespace

void records_use_image(uint8_t* image, uint32_t size, const RecordIndexEntry* index,
                       uint32_t count) {
  image_base = image;
  image_size = size;
  image_index = index;
  image_count = count;
}

const char* record_name_field(const char* name) {
  for (uint32_t i = 0; i < image_count; ++i) {
    if (std::strcmp(image_index[i].name, name) == 0) {
      return reinterpret_cast<const char*>(image_base + image_index[i].name_offset);
    }
  }
  return nullptr;
}

uint8_t* record_data(const char* name_field) {
  size_t n = std::strlen(name_field);
  // The data starts the name's length plus its NUL plus the cursor and size fields further on: for
  // a 5-character name, 14 bytes after the name field.
  return reinterpret_cast<uint8_t*>(const_cast<char*>(name_field)) + n + 1 + 8;
}

uint32_t record_size(const char* name_field) {
  size_t n = std::strlen(name_field);
  return load32(reinterpret_cast<const uint8_t*>(name_field) + n + 1 + 4);
}

uint8_t* records_image_base() { return image_base; }
uint32_t records_image_size() { return image_size; }
