// 16.16 fixed point of the renderer: screen positions, vertex colours and
// texture coordinates. All arithmetic here wraps modulo 2^32 instead of
// overflowing, so bad input gives bad pixels, never undefined behaviour.
#pragma once
#include <cstdint>

// Smallest whole pixel index >= a (a taken as unsigned).
inline int32_t ceil16(int32_t a) {
  return static_cast<int32_t>((static_cast<uint32_t>(a) + 0xFFFFu) >> 16);
}

// (a * b) >> 16 on the signed 64-bit product, low 32 bits kept.
inline int32_t mul16(int32_t a, int32_t b) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 16);
}

// a * 65536 / b, truncated towards zero. REQUIRES: b != 0.
inline int32_t div16(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<int64_t>(a) * 65536 / b);
}

// a * 65536 / b on unsigned values, truncated. REQUIRES: b != 0.
inline uint32_t udiv16(uint32_t a, uint32_t b) {
  return static_cast<uint32_t>((static_cast<uint64_t>(a) << 16) / b);
}

// Wrapping add and subtract of 32-bit values.
inline int32_t add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
