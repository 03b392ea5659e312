/*
 * Checks the keyframe track code: tangent setup for roll and position tracks, evaluation of roll,
 * position, hide and rotation tracks into a KeyframeNode, the ease curve, and the quaternion
 * helpers. Each test builds its keys by hand and wraps them in a track made of a count and a
 * pointer to them. It then calls the matching track_setup_ function before any evaluation, since
 * setup fills in tangents or turns rotation keys absolute. Results are read back from node.roll,
 * node.flags or node.matrix, whose m[3] holds the x translation.
 */
#include "scene/tracks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "scene_fixture.h"

namespace {

// Test input for one roll key; tension, continuity and bias default to zero.
struct TcbKey {
  uint32_t frame;
  float value;
  float tension = 0, continuity = 0, bias = 0;
};

// Each key is value-initialised first, so the fields the input does not set start at zero. The
// returned vector owns the keys a track will point into, so it must outlive that track.
std::vector<RollKey> roll_keys(const std::vector<TcbKey>& in) {
  std::vector<RollKey> keys(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    keys[i] = {};
    keys[i].key.frame = in[i].frame;
    keys[i].key.tension = in[i].tension;
    keys[i].key.continuity = in[i].continuity;
    keys[i].key.bias = in[i].bias;
    keys[i].value = in[i].value;
  }
  return keys;
}

struct TangentCase {
  const char* what;
  std::vector<TcbKey> keys;
  // Expected (tangent_in, tangent_out) per key; NAN = never set.
  std::vector<std::pair<float, float>> tangents;
};

TEST(Tracks, TangentsOfRollTracks) {
  const float U = NAN;
  // A worked check of the middle key in the three-key case: the span from the key before to the
  // key after is 40, and the expected tangents 40/3 and 80/3 are that span scaled by 10/30 and
  // 20/30. With every key on frame 5 those weights would be 0/0, and the expected middle tangents
  // are 0 instead.
  const TangentCase cases[] = {
      {"two keys, tension on each", {{0, 0, 0.5f}, {10, 10, 0.25f}}, {{U, 5}, {7.5f, U}}},
      // Middle: frame weights 10/30 and 20/30; ends: the second term added.
      {"three keys, frame weights",
       {{0, 0}, {10, 10}, {30, 40}},
       {{U, 15 + 0.5f * (1.0f / 3) * 40},
        {40.0f / 3, 80.0f / 3},
        {45 + 0.5f * (2.0f / 3) * 40, U}}},
      {"three keys, tension, continuity and bias in the middle",
       {{0, 0}, {10, 10, 0.5f, 0.5f, -0.5f}, {30, 40}},
       {{U, 15 + 0.5f * (1.0f / 3) * 40}, {35.0f / 3, 10}, {45 + 0.5f * (2.0f / 3) * 40, U}}},
      {"keys on one frame do not divide by zero",
       {{5, 0}, {5, 10}, {5, 20}},
       {{U, 15}, {0, 0}, {15, U}}},
  };
  for (const TangentCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RollKey> keys = roll_keys(c.keys);
    // Presetting every tangent to NaN lets the check see which tangents setup never writes.
    for (RollKey& k : keys) k.tangent_in = k.tangent_out = NAN;
    RollTrack track{uint32_t(keys.size()), keys.data()};
    track_setup_roll(track);
    for (size_t i = 0; i < keys.size(); ++i) {
      auto [in, out] = c.tangents[i];
      // NaN compares unequal to everything, so unset tangents are checked with isnan rather than
      // EXPECT_NEAR.
      if (std::isnan(in))
        EXPECT_TRUE(std::isnan(keys[i].tangent_in)) << i;
      else
        EXPECT_NEAR(keys[i].tangent_in, in, 1e-4) << i;
      if (std::isnan(out))
        EXPECT_TRUE(std::isnan(keys[i].tangent_out)) << i;
      else
        EXPECT_NEAR(keys[i].tangent_out, out, 1e-4) << i;
    }
  }
}

// The y values are the x values negated, and the z values are a tenth of them. Each axis's middle
// tangents therefore scale the same way, for example 40/3, -40/3 and 4/3 going in.
TEST(Tracks, PositionTangentsPerAxis) {
  PositionKey keys[3] = {};
  const Vec3 values[3] = {{0, 0, 0}, {10, -10, 1}, {40, -40, 4}};
  const uint32_t frames[3] = {0, 10, 30};
  for (int i = 0; i < 3; ++i) {
    keys[i].key.frame = frames[i];
    keys[i].value = values[i];
  }
  PositionTrack track{3, keys};
  track_setup_position(track);
  expect_vec(keys[1].tangent_in, 40.0f / 3, -40.0f / 3, 4.0f / 3, 1e-4f);
  expect_vec(keys[1].tangent_out, 80.0f / 3, -80.0f / 3, 8.0f / 3, 1e-4f);
}

struct EvalCase {
  uint32_t frame;
  float frame_f;
  float value;
};

// Two keys run from 0 to 100 over 100 frames, so the expected values are linear, and frame 250,
// past the last key, holds its value. The cases step back to 0 and 25 after 250, so evaluation
// must not depend on the frame of the previous call.
TEST(Tracks, PositionAndRollEvaluation) {
  KeyframeNode node{};
  std::vector<RollKey> keys = roll_keys({{0, 0}, {100, 100}});
  node.roll_track = {2, keys.data()};
  track_setup_roll(node.roll_track);
  const EvalCase two_keys[] = {{50, 50.0f, 50.0f},
                               {100, 100.0f, 100.0f},
                               {250, 250.0f, 100.0f},
                               {0, 0.0f, 0.0f},
                               {25, 25.0f, 25.0f}};
  for (const EvalCase& c : two_keys) {
    track_eval_roll(node, c.frame, c.frame_f);
    EXPECT_NEAR(node.roll, c.value, 1e-4) << c.frame;
  }

  // One key, or a frame before the first key: the key's value, unblended.
  PositionKey late[2] = {};
  late[0].key.frame = 1280;
  late[0].value = {1, 2, 3};
  late[1].key.frame = 2000;
  late[1].value = {9, 9, 9};
  node.position_track = {2, late};
  track_setup_position(node.position_track);
  mat_identity(node.matrix);
  // Frame 0 with frame_f -0.3 lies before the first key at 1280, and it must get that key's value
  // exactly (tolerance 0).
  track_eval_position(node, 0, -0.3f);
  expect_vec(translation_of(node.matrix), 1, 2, 3, 0);
  // With the count cut to 1, only the first key is seen, whatever the frame.
  node.position_track.count = 1;
  for (uint32_t frame : {0u, 1280u, 5000u}) {
    track_eval_position(node, frame, float(frame));
    expect_vec(translation_of(node.matrix), 1, 2, 3, 0);
  }
  // m[0] must still be the 1 set by mat_identity.
  EXPECT_EQ(node.matrix.m[0], 1.0f) << "only the translation is written";
}

TEST(Tracks, EasedPositionStaysFiniteJustBeforeAKey) {
  // frame_f half a frame below the whole frame makes t slightly negative;
  // with ease-from 0 and ease-to above 0 the curve must not divide by zero.
  KeyframeNode node{};
  PositionKey keys[2] = {};
  keys[1].key.frame = 10;
  keys[1].key.ease_to = 0.5f;
  keys[1].value = {10, 0, 0};
  node.position_track = {2, keys};
  track_setup_position(node.position_track);
  // Key 0 is zeroed, so it sits at frame 0 with value 0, and key 1 sits at frame 10 with x 10.
  // frame_f -0.4 puts the expected x a little below 0 but above -1.
  track_eval_position(node, 0, -0.4f);
  EXPECT_TRUE(std::isfinite(node.matrix.m[3]));
  EXPECT_LT(node.matrix.m[3], 0.0f);
  EXPECT_GT(node.matrix.m[3], -1.0f);
}

// The middle-branch rule k (2t - a), with k = 1/(2 - a - b), also gives the last case: a = 0 and b
// = 0.5 give k = 1/1.5, so t = -0.2 yields -0.4/1.5. At t = 1 with a = 0.2 and b = 0 the same rule
// gives (2 - 0.2)/1.8 = 1.
TEST(Tracks, Ease) {
  struct Case {
    float t, a, b, expect;
  };
  const Case cases[] = {
      {0.3f, 0, 0, 0.3f},
      {0.5f, 0.5f, 0.5f, 0.5f},
      // a = b = 1 is scaled to 0.5 each: k = 1, (k/a) t^2 = 2 t^2.
      {0.25f, 1, 1, 0.125f},
      {0.75f, 1, 1, 1 - 2 * 0.25f * 0.25f},
      // a = 0.2, b = 0: k = 1/1.8; the middle branch k (2t - a).
      {0.6f, 0.2f, 0, (2 * 0.6f - 0.2f) / 1.8f},
      {0.1f, 0.2f, 0, 0.1f * 0.1f / (1.8f * 0.2f)},
      {1.0f, 0.2f, 0, (2 - 0.2f) / 1.8f},
      {-0.2f, 0, 0.5f, 2 * -0.2f / 1.5f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ease(c.t, c.a, c.b), c.expect, 1e-6) << c.t << " " << c.a << " " << c.b;
  }
}

// The node starts visible, and each key flips visibility from its frame on: hidden from 1280 to
// 4252, visible from 4253 to 6200, and hidden from 6201.
TEST(Tracks, HideTogglesFromEachKeyOn) {
  HideKey keys[3] = {{1280, 0}, {4253, 0}, {6201, 0}};
  KeyframeNode node{};
  node.hide_track = {3, keys};
  struct Case {
    uint32_t frame;
    bool visible;
  };
  const Case cases[] = {{0, true},    {1279, true}, {1280, false}, {4252, false},
                        {4253, true}, {6200, true}, {6201, false}, {100000, false}};
  for (const Case& c : cases) {
    track_eval_hide(node, c.frame);
    EXPECT_EQ((node.flags & NODE_VISIBLE) != 0, c.visible) << c.frame;
  }
  // With no keys the node must end up visible, here starting from flags that hold only
  // NODE_OBJECT.
  node.hide_track = {0, nullptr};
  node.flags = NODE_OBJECT;
  track_eval_hide(node, 5000);
  EXPECT_TRUE(node.flags & NODE_VISIBLE);
}

// Both keys hold the same quarter turn about y, stored as w, x, y, z. Setup makes key 1 absolute
// by composing it with key 0, so key 1 becomes the half turn with w 0 and y 1.
TEST(Tracks, RotationKeysBecomeAbsoluteAndBlend) {
  const double half = std::numbers::pi / 4;  // a quarter turn about y
  RotationKey keys[2] = {};
  for (int i = 0; i < 2; ++i) {
    keys[i].key.frame = 10u * i;
    keys[i].orientation = {float(std::cos(half)), 0, float(std::sin(half)), 0};
  }
  RotationTrack track{2, keys};
  track_setup_rotation(track);
  EXPECT_NEAR(keys[1].orientation.w, 0, 1e-7);
  EXPECT_NEAR(keys[1].orientation.y, 1, 1e-7);
  EXPECT_NEAR(keys[0].orientation.w, std::cos(half), 1e-7) << "key 0 stays as read";

  KeyframeNode node{};
  node.rotation_track = track;
  mat_identity(node.matrix);
  // A marker in the x translation, to show that rotation leaves it alone.
  node.matrix.m[3] = 7;
  // Frame 5 is halfway between the quarter turn and the half turn, which gives 3 pi / 4.
  track_eval_rotation(node, 5);
  // A turn of 3 pi / 4 about y: w = cos(3 pi / 8) = 0.38268.
  const double angle = 3 * std::numbers::pi / 4;
  EXPECT_NEAR(node.matrix.m[0], std::cos(angle), 1e-6);
  EXPECT_NEAR(node.matrix.m[2], std::sin(angle), 1e-6);
  EXPECT_NEAR(node.matrix.m[8], -std::sin(angle), 1e-6);
  EXPECT_NEAR(node.matrix.m[5], 1, 1e-6);
  EXPECT_EQ(node.matrix.m[3], 7.0f) << "the translation is left alone";
  // Rotations step with the whole frame only.
  Matrix at5 = node.matrix;
  track_eval_rotation(node, 5);
  EXPECT_EQ(std::memcmp(&at5, &node.matrix, sizeof at5), 0);
  // Frame 50, past the last key, holds the half turn, so m[0] = cos pi = -1.
  track_eval_rotation(node, 50);
  EXPECT_NEAR(node.matrix.m[0], -1, 1e-6);
}

// Quaternions here are stored as w, x, y, z, so {0, 1, 0, 0} is i and {0, 0, 1, 0} is j.
TEST(Quaternions, ProductBlendAndMatrix) {
  Quaternion k;
  quat_multiply(k, {0, 1, 0, 0}, {0, 0, 1, 0});
  EXPECT_EQ(k.w, 0.0f);
  EXPECT_EQ(k.z, 1.0f) << "i j = k";
  quat_multiply(k, {0, 0, 1, 0}, {0, 1, 0, 0});
  EXPECT_EQ(k.z, -1.0f) << "j i = -k";

  const Quaternion q{0.5f, 0.5f, -0.5f, 0.5f};
  for (float t : {0.0f, 0.3f, 1.0f}) {
    Quaternion r;
    // Blending q with itself must give q back at any t; q has unit length, so normalising keeps it
    // unchanged.
    quat_nlerp(r, q, q, t);
    EXPECT_FLOAT_EQ(r.w, q.w);
    EXPECT_FLOAT_EQ(r.y, q.y);
  }
  // Opposite signs blend the long way; halfway is no rotation at all.
  Quaternion r;
  // The second quaternion is exactly -q, the same rotation with every sign flipped.
  quat_nlerp(r, q, {-0.5f, -0.5f, 0.5f, -0.5f}, 0.5f);
  EXPECT_EQ(r.w, 1.0f);
  EXPECT_EQ(r.x, 0.0f);

  Matrix m;
  // Filling the matrix with 3 shows which entries quat_to_matrix leaves alone: m[3] and m[15] keep
  // the 3.
  for (float& f : m.m) f = 3;
  const float s = std::sqrt(0.5f);
  quat_to_matrix(m, {s, 0, s, 0});  // a quarter turn about y takes x to -z
  expect_vec(column(m, 0), 0, 0, -1, 1e-6f);
  expect_vec(column(m, 2), 1, 0, 0, 1e-6f);
  EXPECT_EQ(m.m[3], 3.0f);
  EXPECT_EQ(m.m[15], 3.0f);
}

}  // namespace
