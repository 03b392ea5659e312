// Vectors, affine matrices and the table-driven reciprocal square root that
// every normalisation uses.
//
// Matrix layout: sixteen floats, row-major (element (i, k) is m[4i + k]),
// applied to column vectors: p' = R p + t, with R the upper-left 3 x 3 block
// and t the fourth column. The fourth row is kept at (0, 0, 0, 1) but never
// read, so every operation treats a Matrix as a 3 x 4 affine transform.
// Inverse operations are exact only for rigid matrices (R orthonormal).
//
// Sums and products are carried in double and rounded once to float when a
// component is stored; each component is computed from the inputs before any
// is stored, so in-place use is safe everywhere.
#pragma once
#include <cstdint>
#include <cstring>

struct Vec3 {
  float x, y, z;
};

struct Matrix {
  float m[16];
};

// Lookup tables (words holding float bit patterns). For j < 4096 let
// m_j = 1 + j / 4096 (exponent field 127, top 12 mantissa bits j):
//   math_recip_table[j]            = bits(1 / m_j) - 0x40000000
//   math_sqrt_table[4096 + j]      = bits(sqrt(m_j))
//   math_sqrt_table[j]             = bits(sqrt(2) * sqrt(m_j))
//   math_rsqrt_table[4096 + j]     = bits(1 / sqrt(m_j)) + 0x00800000
//   math_rsqrt_table[j]            = bits(1 / (sqrt(2) * sqrt(m_j))) + 0x00800000
// Null outside math_tables_init .. math_tables_release.
constexpr uint32_t MATH_RECIP_ENTRIES = 4096;
constexpr uint32_t MATH_SQRT_ENTRIES = 8192;
constexpr uint32_t MATH_RSQRT_ENTRIES = 8192;
extern uint32_t* math_recip_table;
extern uint32_t* math_sqrt_table;
extern uint32_t* math_rsqrt_table;

// Allocates (not zeroed) and fills the tables in the order reciprocal, square
// root, reciprocal square root. Fails at the first allocation that fails
// (last_error from the heap); what was allocated stays for the release.
bool math_tables_init();
void math_tables_release();

// About 12 bits of precision. REQUIRES: the tables. fast_rsqrt(0) is a large
// finite value, so normalising a zero vector gives a zero vector.
// Inline: the metaballs' field takes one per ball and sample.
inline float fast_rsqrt(float x) {  // x > 0
  uint32_t b;
  std::memcpy(&b, &x, 4);
  const uint32_t index = (b & 0x00FFFFFFu) >> 11;
  // NOT (b - 1.0's pattern), halved arithmetically, supplies the exponent.
  const uint32_t e = static_cast<uint32_t>(static_cast<int32_t>(~(b - 0x3F800000u)) >> 1) & 0x7F800000u;
  const uint32_t r = (e + math_rsqrt_table[index]) & 0x7FFFFFFFu;
  float f;
  std::memcpy(&f, &r, 4);
  return f;
}
float fast_recip(float x);  // x != 0; keeps the sign
float fast_sqrt(float x);   // x >= 0

void mat_identity(Matrix& m);
void vec_rotate(Vec3& v, const Matrix& m);       // v = R v
void vec_transform(Vec3& v, const Matrix& m);    // v = R v + t
void vec_unrotate(Vec3& v, const Matrix& m);     // v = R^T v
void vec_untransform(Vec3& v, const Matrix& m);  // v = R^T (v - t)
// dst rotation = R^T, dst translation = -(R^T t); dst's fourth row untouched.
void mat_rigid_inverse(Matrix& dst, const Matrix& src);
// dst = outer x inner; dst may be outer or inner.
void mat_multiply(Matrix& dst, const Matrix& outer, const Matrix& inner);
void vec_cross(Vec3& dst, const Vec3& a, const Vec3& b);  // dst may be a or b
void vec_normalize(Vec3& v);
void vec_normalize127(Vec3& v);  // length 127: the normals' unit
