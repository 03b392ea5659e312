// The one pair of readers for the little-endian fields of the file formats
// (XM, 3DS, WAV, the VBE records): a field is assembled byte by byte, so it
// reads the same on any host and at any alignment. A format is never read by
// casting a packed struct over its bytes.
#pragma once
#include <cstdint>

constexpr uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

constexpr uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
