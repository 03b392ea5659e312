// File access over two back ends chosen by `file_source`: host files (the
// DOS file functions' counterpart) or the embedded data records.
//
// Handles on this 64-bit host: a 32-bit word as on the original. For host
// files bits 0-15 hold the platform handle. For records, bits 0-23 hold the
// offset of the record's cursor field inside the record image, and the cursor
// field holds the image offset of the next data byte (both fit in 32 bits
// because the image is below 16 MiB).
#pragma once
#include <cstdint>

extern uint8_t file_source;  // 0 = host files, 1 = embedded records
constexpr uint8_t FILE_SOURCE_HOST = 0;
constexpr uint8_t FILE_SOURCE_RECORDS = 1;

constexpr uint32_t FILE_INVALID = 1u << 17;        // set by a failed open
constexpr uint32_t FILE_SEEK_RELATIVE = 1u << 30;  // file_seek from the current position
constexpr uint32_t FILE_WRITE = 1u << 31;          // file_read writes instead (host files)
constexpr uint32_t FILE_ID_MASK = 0x00FFFFFFu;

// file_open mode bits
constexpr uint8_t FILE_MODE_READ = 0;
constexpr uint8_t FILE_MODE_WRITE = 1;
constexpr uint8_t FILE_MODE_READ_WRITE = 2;
constexpr uint8_t FILE_MODE_CREATE = 4;  // with bit 1: create even if it exists

enum : uint8_t {
  ERR_FILE_OPEN = 10,
  ERR_FILE_CREATE = 11,
  ERR_FILE_CLOSE = 12,
  ERR_FILE_READ = 13,
  ERR_FILE_SIZE = 14,
  ERR_FILE_SEEK = 15,
};

// Each returns success or failure (reason in last_error).
// With records, `name` must be a record's name field (record_name_field).
bool file_open(const char* name, uint8_t mode, uint32_t* handle);
bool file_close(uint32_t handle);
bool file_read(uint32_t handle, void* buffer, uint32_t count);
bool file_size(uint32_t handle, uint32_t* size);
bool file_seek(uint32_t handle, int32_t offset, uint32_t* position);

// Prints `text` up to (not including) its "$".
void console_print(const char* text);
// Prints "0", eight lower-case hex digits and "h" (255 -> 0000000ffh).
void console_print_hex32(uint32_t value);
