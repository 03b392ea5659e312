/*
 * Tests the table-driven fast_rsqrt, fast_recip and fast_sqrt, vector normalisation, the matrix
 * and cross-product helpers, and math_tables_init when memory runs out. MathTables gives each test
 * fresh heaps and tables. The allocation test instead calls machine_init itself and resets the
 * heaps at the end.
 */
#include "scene/math3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "extender/extender.h"
#include "host/pc/machine.h"
#include "scene_fixture.h"

namespace {

struct BitCase {
  const char* what;
  float (*fn)(float);
  float input;
  uint32_t pattern;
};

// Exact results of the table lookups, as bit patterns.
const BitCase BIT_CASES[] = {
    {"rsqrt 1", fast_rsqrt, 1.0f, 0x3F800000},
    {"rsqrt 4", fast_rsqrt, 4.0f, 0x3F000000},
    {"rsqrt 0.25", fast_rsqrt, 0.25f, 0x40000000},
    {"rsqrt 2", fast_rsqrt, 2.0f, 0x3F3504F3},
    {"rsqrt 25", fast_rsqrt, 25.0f, 0x3E4CCCCD},
    {"rsqrt 0 is finite", fast_rsqrt, 0.0f, 0x5F3504F3},
    {"recip -2", fast_recip, -2.0f, 0xBF000000},
    {"recip 3", fast_recip, 3.0f, 0x3EAAAAAB},
    {"recip 1", fast_recip, 1.0f, 0x3F800000},
    {"recip 0.5", fast_recip, 0.5f, 0x40000000},
    {"sqrt 4", fast_sqrt, 4.0f, 0x40000000},
    {"sqrt 1", fast_sqrt, 1.0f, 0x3F800000},
    {"sqrt 2", fast_sqrt, 2.0f, 0x3FB504F3},
    {"sqrt 0.25", fast_sqrt, 0.25f, 0x3F000000},
};

// Bit patterns are compared, not floats, so a result that differs only in the last bit fails. Zero
// input to fast_rsqrt must give a finite pattern.
TEST_F(MathTables, LookupsGiveExactPatterns) {
  for (const BitCase& c : BIT_CASES) {
    EXPECT_EQ(float_bits(c.fn(c.input)), c.pattern) << c.what;
  }
}

TEST_F(MathTables, LookupsStayWithinTwelveBitsOverManyExponents) {
  // A sweep over mantissas and odd and even exponents catches a wrong table
  // half or a wrong exponent step anywhere, not only at the examples.
  double worst_rsqrt = 0, worst_recip = 0, worst_sqrt = 0;
  // Gives 81 exponents × 586 mantissa steps = 47,466 inputs. The offset 0.37 keeps each input
  // between table entries. fast_recip is fed −x and multiplied by −xd, so its sign handling is
  // covered too.
  for (int e = -40; e <= 40; ++e) {
    for (int j = 0; j < 4096; j += 7) {
      float x = std::ldexp(1.0f + (float(j) + 0.37f) / 4096.0f, e);
      double xd = x;
      worst_rsqrt = std::max(worst_rsqrt, std::fabs(fast_rsqrt(x) * std::sqrt(xd) - 1.0));
      worst_recip = std::max(worst_recip, std::fabs(fast_recip(-x) * -xd - 1.0));
      worst_sqrt = std::max(worst_sqrt, std::fabs(fast_sqrt(x) / std::sqrt(xd) - 1.0));
    }
  }
  EXPECT_LT(worst_rsqrt, 1.3e-4);
  EXPECT_LT(worst_recip, 2.5e-4);
  EXPECT_LT(worst_sqrt, 1.3e-4);
  EXPECT_NEAR(fast_rsqrt(12345.678f), 0.0090006f, 5e-8);
}

TEST_F(MathTables, TableEntriesFollowTheirDefinition) {
  // The borrow into the sign bit of the reciprocal table is deliberate.
  EXPECT_EQ(math_recip_table[0], 0xFF800000u);
  // Entry 0 of the sqrt table matches the fast_sqrt(2) pattern above, and entry 4096 of the rsqrt
  // table matches fast_rsqrt(0.25).
  EXPECT_EQ(math_sqrt_table[4096], 0x3F800000u);
  EXPECT_EQ(math_sqrt_table[0], 0x3FB504F3u);
  EXPECT_EQ(math_rsqrt_table[4096], 0x40000000u);
  EXPECT_EQ(math_rsqrt_table[0], 0x3FB504F3u);
  EXPECT_EQ(math_recip_table[2048], float_bits(1.0f / 1.5f) - 0x40000000u);
}

struct NormCase {
  Vec3 in;
  bool to127;
  Vec3 out;
};

TEST_F(MathTables, Normalisations) {
  // (3, 4, 0) has length 5, giving (0.6, 0.8, 0) or, at length 127, (76.2, 101.6, 0). A zero
  // vector must stay zero, not NaN.
  const NormCase cases[] = {
      {{3, 4, 0}, true, {76.2f, 101.6f, 0}}, {{3, 4, 0}, false, {0.6f, 0.8f, 0}},
      {{0, 0, 0}, false, {0, 0, 0}},         {{0, 0, 0}, true, {0, 0, 0}},
      {{0, -2, 0}, false, {0, -1, 0}},
  };
  for (const NormCase& c : cases) {
    Vec3 v = c.in;
    if (c.to127)
      vec_normalize127(v);
    else
      vec_normalize(v);
    EXPECT_NEAR(v.x, c.out.x, 1e-5f * 127);
    EXPECT_NEAR(v.y, c.out.y, 1e-5f * 127);
    EXPECT_NEAR(v.z, c.out.z, 1e-5f * 127);
    EXPECT_FALSE(std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z));
  }
  Vec3 v{3, 4, 0};
  vec_normalize127(v);
  // Built from 0.2f, 1/5 as a float, times 3 and 127 in double, then rounded to float once.
  // Equality checks the result to the last bit.
  EXPECT_EQ(v.x, static_cast<float>(3.0 * double(0.2f) * 127.0));
}

TEST(Matrices, IdentityWritesEveryElement) {
  Matrix m;
  // The 7.5 fill shows any element mat_identity leaves unwritten.
  for (float& f : m.m) f = 7.5f;
  mat_identity(m);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(m.m[i], (i == 0 || i == 5 || i == 10 || i == 15) ? 1.0f : 0.0f) << i;
}

TEST(Matrices, MultiplyComposesAndIsSafeInPlace) {
  Matrix outer = rigid(0.3f, 0.7f, {1, 2, 3});
  Matrix inner = rigid(-1.1f, 0.2f, {-4, 0.5f, 9});
  Matrix separate;
  // The product applies inner first, matching vec_transform by inner and then by outer.
  mat_multiply(separate, outer, inner);

  Vec3 p{0.25f, -3, 8};
  Vec3 via_both = p;
  vec_transform(via_both, inner);
  vec_transform(via_both, outer);
  Vec3 via_product = p;
  vec_transform(via_product, separate);
  EXPECT_NEAR(via_product.x, via_both.x, 1e-5f);
  EXPECT_NEAR(via_product.y, via_both.y, 1e-5f);
  EXPECT_NEAR(via_product.z, via_both.z, 1e-5f);
  EXPECT_EQ(separate.m[12], 0.0f);
  EXPECT_EQ(separate.m[15], 1.0f);

  // The output aliases the first operand in one case and the second in the other. Both must match
  // the separate product bit for bit.
  Matrix a = outer;
  mat_multiply(a, a, inner);
  Matrix b = inner;
  mat_multiply(b, outer, b);
  EXPECT_EQ(std::memcmp(&a, &separate, sizeof a), 0);
  EXPECT_EQ(std::memcmp(&b, &separate, sizeof b), 0);
}

TEST(Matrices, RigidInverseUndoesAndLeavesTheFourthRow) {
  Matrix m = rigid(0.9f, -0.4f, {5, -6, 7});
  Matrix inv;
  // The −99 fill shows that mat_rigid_inverse writes only the first 12 elements and leaves the
  // fourth row alone.
  for (float& f : inv.m) f = -99.0f;
  mat_rigid_inverse(inv, m);
  for (int i = 12; i < 16; ++i) EXPECT_EQ(inv.m[i], -99.0f);

  const Vec3 points[] = {{0, 0, 0}, {1, 2, 3}, {-100, 50, 0.5f}};
  for (const Vec3& p : points) {
    Vec3 q = p;
    vec_transform(q, m);
    Vec3 back = q;
    vec_untransform(back, m);
    Vec3 via_inverse = q;
    vec_transform(via_inverse, inv);
    for (const Vec3& r : {back, via_inverse}) {
      EXPECT_NEAR(r.x, p.x, 1e-4f);
      EXPECT_NEAR(r.y, p.y, 1e-4f);
      EXPECT_NEAR(r.z, p.z, 1e-4f);
    }
    Vec3 d = p;
    vec_rotate(d, m);
    vec_unrotate(d, m);
    EXPECT_NEAR(d.x, p.x, 1e-4f);
    EXPECT_NEAR(d.z, p.z, 1e-4f);
  }
  Matrix self = m;
  // Inverting in place must give the same 12 elements as inverting into a separate matrix.
  mat_rigid_inverse(self, self);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(self.m[i], inv.m[i]) << i;
}

TEST(Vectors, CrossProductInPlace) {
  const Vec3 a{1, 2, 3}, b{-4, 5, 0.5f};
  Vec3 expect;
  // Each component is the usual determinant pair, for example x = 2·0.5 − 3·5 = −14.
  vec_cross(expect, a, b);
  EXPECT_FLOAT_EQ(expect.x, 2 * 0.5f - 3 * 5);
  EXPECT_FLOAT_EQ(expect.y, 3 * -4 - 1 * 0.5f);
  EXPECT_FLOAT_EQ(expect.z, 1 * 5 - 2 * -4);
  Vec3 x = a;
  // The output aliases one input each time and must still match the separate result bit for bit.
  vec_cross(x, x, b);
  Vec3 y = b;
  vec_cross(y, a, y);
  EXPECT_EQ(std::memcmp(&x, &expect, sizeof x), 0);
  EXPECT_EQ(std::memcmp(&y, &expect, sizeof y), 0);
}

TEST(MathTablesInit, FailsAtTheFirstMissingTableAndReleasesWhatItGot) {
  machine_init();
  // A hole that holds the reciprocal table (16 KiB) but not the next one.
  void* hole = mem_alloc(MATH_RECIP_ENTRIES * 4);
  ASSERT_NE(hole, nullptr);
  while (mem_largest_free_high() >= 8) ASSERT_NE(mem_alloc(mem_largest_free_high()), nullptr);
  while (mem_largest_free_low() >= 8) ASSERT_NE(mem_alloc_low(mem_largest_free_low()), nullptr);
  mem_free(hole);

  // Only the first table fits. The failure leaves it allocated and the other two null. Calling
  // release twice must be harmless, and must return the whole hole to the high heap.
  EXPECT_FALSE(math_tables_init());
  EXPECT_EQ(last_error, ERR_NO_MEMORY);
  EXPECT_NE(math_recip_table, nullptr);
  EXPECT_EQ(math_sqrt_table, nullptr);
  EXPECT_EQ(math_rsqrt_table, nullptr);
  math_tables_release();
  math_tables_release();
  EXPECT_EQ(math_recip_table, nullptr);
  EXPECT_EQ(mem_largest_free_high(), MATH_RECIP_ENTRIES * 4);
  machine_init();
}

}  // namespace
