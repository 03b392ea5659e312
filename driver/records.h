// Embedded data records. A record in the image is laid out as:
//   "ZOTMARK." | name bytes | NUL | cursor (u32) | size (u32) | data
// (little-endian). Users reach a record through the address of its name
// field, which is also the file name passed to file_open.
#pragma once
#include <cstdint>

struct RecordIndexEntry {
  const char* name;      // the record's name (host string, for lookup)
  uint32_t name_offset;  // offset of its name field inside the image
};

// Selects the record image the file layer reads (the program's own at start;
// tests pass images of their own). REQUIRES: size < 16 MiB.
void records_use_image(uint8_t* image, uint32_t size, const RecordIndexEntry* index,
                       uint32_t count);
// The name field of the record called `name` in the current image, or null.
const char* record_name_field(const char* name);
// The data and size of a record, for users that read a record in place.
uint8_t* record_data(const char* name_field);
uint32_t record_size(const char* name_field);

// Internal to the file layer: the current image.
uint8_t* records_image_base();
uint32_t records_image_size();

// The program's own image, generated at build time from data/.
extern uint8_t g_record_image[];
extern const uint32_t g_record_image_size;
extern const RecordIndexEntry g_record_index[];
extern const uint32_t g_record_count;
