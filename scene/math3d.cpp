// Vectors, matrices and the table-driven reciprocal, square root and
// reciprocal square root.
//
// Every component is computed in double from the inputs, kept in locals, and
// rounded to float only when stored, so in-place use is safe and each stored
// value is rounded once.
#include "scene/math3d.h"

#include <cmath>
#include <cstring>

#include "extender/extender.h"

uint32_t* math_recip_table = nullptr;
uint32_t* math_sqrt_table = nullptr;
uint32_t* math_rsqrt_table = nullptr;

namespace {

uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

float float_of(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// Rounds the wide value once to a float and returns its pattern.
uint32_t bits_of_wide(double d) { return bits_of(static_cast<float>(d)); }

// Arithmetic shift right by one of a pattern read as a signed word.
uint32_t sar1(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> 1); }

uint32_t* table_alloc(uint32_t entries) { return static_cast<uint32_t*>(mem_alloc(entries * 4)); }

}  // namespace

bool math_tables_init() {
  const double root2 = std::sqrt(2.0);
  math_recip_table = table_alloc(MATH_RECIP_ENTRIES);
  if (!math_recip_table) return false;
  for (uint32_t j = 0; j < 4096; ++j) {
    double m = 1.0 + j / 4096.0;
    math_recip_table[j] = bits_of_wide(1.0 / m) - 0x40000000u;
  }
  math_sqrt_table = table_alloc(MATH_SQRT_ENTRIES);
  if (!math_sqrt_table) return false;
  for (uint32_t j = 0; j < 4096; ++j) {
    double m = 1.0 + j / 4096.0;
    math_sqrt_table[4096 + j] = bits_of_wide(std::sqrt(m));
    math_sqrt_table[j] = bits_of_wide(root2 * std::sqrt(m));
  }
  math_rsqrt_table = table_alloc(MATH_RSQRT_ENTRIES);
  if (!math_rsqrt_table) return false;
  for (uint32_t j = 0; j < 4096; ++j) {
    double m = 1.0 + j / 4096.0;
    math_rsqrt_table[4096 + j] = bits_of_wide(1.0 / std::sqrt(m)) + 0x00800000u;
    math_rsqrt_table[j] = bits_of_wide(1.0 / (root2 * std::sqrt(m))) + 0x00800000u;
  }
  return true;
}

void math_tables_release() {
  mem_release(math_recip_table);
  mem_release(math_sqrt_table);
  mem_release(math_rsqrt_table);
}

// Index: the lowest exponent bit and the 12 top mantissa bits, so an odd
// unbiased exponent reads the upper half (1/sqrt(m)) and an even one the
// lower half (1/sqrt(2m)); the exponent step supplies minus half the
// exponent, floored. The table's 0x00800000 bias makes up the floor.
// The table entry is 1/m with 128 taken off its exponent field (borrowing
// into the sign bit, masked off again); NOT b supplies 254 - exponent.
float fast_recip(float x) {
  uint32_t b = bits_of(x);
  uint32_t index = (b & 0x007FFFFFu) >> 11;
  uint32_t e = ~b & 0x7F800000u;
  return float_of((b & 0x80000000u) | ((e + math_recip_table[index]) & 0x7FFFFFFFu));
}

float fast_sqrt(float x) {
  uint32_t b = bits_of(x);
  uint32_t index = (b & 0x00FFFFFFu) >> 11;
  uint32_t e = sar1(b - 0x3F800000u) & 0x7F800000u;
  return float_of((e + math_sqrt_table[index]) & 0x7FFFFFFFu);
}

void mat_identity(Matrix& m) {
  for (int i = 0; i < 16; ++i) m.m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

namespace {

// Row i of R applied to (x, y, z), in double.
inline double row_dot(const Matrix& m, int i, double x, double y, double z) {
  return double(m.m[4 * i]) * x + double(m.m[4 * i + 1]) * y + double(m.m[4 * i + 2]) * z;
}

// Column k of R applied to (x, y, z): row k of R^T.
inline double column_dot(const Matrix& m, int k, double x, double y, double z) {
  return double(m.m[k]) * x + double(m.m[4 + k]) * y + double(m.m[8 + k]) * z;
}

}  // namespace

void vec_rotate(Vec3& v, const Matrix& m) {
  double x = v.x, y = v.y, z = v.z;
  v.x = static_cast<float>(row_dot(m, 0, x, y, z));
  v.y = static_cast<float>(row_dot(m, 1, x, y, z));
  v.z = static_cast<float>(row_dot(m, 2, x, y, z));
}

void vec_transform(Vec3& v, const Matrix& m) {
  double x = v.x, y = v.y, z = v.z;
  v.x = static_cast<float>(row_dot(m, 0, x, y, z) + m.m[3]);
  v.y = static_cast<float>(row_dot(m, 1, x, y, z) + m.m[7]);
  v.z = static_cast<float>(row_dot(m, 2, x, y, z) + m.m[11]);
}

void vec_unrotate(Vec3& v, const Matrix& m) {
  double x = v.x, y = v.y, z = v.z;
  v.x = static_cast<float>(column_dot(m, 0, x, y, z));
  v.y = static_cast<float>(column_dot(m, 1, x, y, z));
  v.z = static_cast<float>(column_dot(m, 2, x, y, z));
}

void vec_untransform(Vec3& v, const Matrix& m) {
  double x = double(v.x) - m.m[3], y = double(v.y) - m.m[7], z = double(v.z) - m.m[11];
  v.x = static_cast<float>(column_dot(m, 0, x, y, z));
  v.y = static_cast<float>(column_dot(m, 1, x, y, z));
  v.z = static_cast<float>(column_dot(m, 2, x, y, z));
}

void mat_rigid_inverse(Matrix& dst, const Matrix& src) {
  Vec3 t{-src.m[3], -src.m[7], -src.m[11]};
  vec_unrotate(t, src);
  float r[9];
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) r[3 * i + k] = src.m[4 * k + i];
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) dst.m[4 * i + k] = r[3 * i + k];
  }
  dst.m[3] = t.x;
  dst.m[7] = t.y;
  dst.m[11] = t.z;
}

void mat_multiply(Matrix& dst, const Matrix& outer, const Matrix& inner) {
  Matrix scratch;
  mat_identity(scratch);
  for (int j = 0; j < 3; ++j) {
    Vec3 c{inner.m[j], inner.m[4 + j], inner.m[8 + j]};
    vec_rotate(c, outer);
    scratch.m[j] = c.x;
    scratch.m[4 + j] = c.y;
    scratch.m[8 + j] = c.z;
  }
  Vec3 t{inner.m[3], inner.m[7], inner.m[11]};
  vec_transform(t, outer);
  scratch.m[3] = t.x;
  scratch.m[7] = t.y;
  scratch.m[11] = t.z;
  dst = scratch;
}

void vec_cross(Vec3& dst, const Vec3& a, const Vec3& b) {
  double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z;
  dst.x = static_cast<float>(ay * bz - az * by);
  dst.y = static_cast<float>(az * bx - ax * bz);
  dst.z = static_cast<float>(ax * by - ay * bx);
}

namespace {

void scale_by_rsqrt(Vec3& v, double factor) {
  double x = v.x, y = v.y, z = v.z;
  double r = fast_rsqrt(static_cast<float>(x * x + y * y + z * z)) * factor;
  v.x = static_cast<float>(x * r);
  v.y = static_cast<float>(y * r);
  v.z = static_cast<float>(z * r);
}

}  // namespace

void vec_normalize(Vec3& v) { scale_by_rsqrt(v, 1.0); }
void vec_normalize127(Vec3& v) { scale_by_rsqrt(v, 127.0); }
