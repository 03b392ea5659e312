// Keyframe tracks. Sums and products in double, rounded once to float on
// store. Keys are taken in file order; frames that do not increase give a
// zero frame weight instead of a division by zero.
#include "scene/tracks.h"

#include <cmath>

namespace {

// Frame difference of two whole frames, as the float that divides.
double frame_diff(uint32_t later, uint32_t earlier) {
  // Subtracts in 64 bits so that a later frame below the earlier one gives a negative difference
  // instead of wrapping around as uint32 would: frames 3 and 5 give -2.0.
  return static_cast<double>(static_cast<int64_t>(later) - static_cast<int64_t>(earlier));
}

// A zero denominator, such as two keys on the same frame, gives a weight of 0.
double ratio(double num, double den) { return den == 0.0 ? 0.0 : num / den; }

// Value access that lets one tangent routine serve Vec3 and scalar keys.
struct Vec3Value {
  double c[3];
  static constexpr int N = 3;
};
struct ScalarValue {
  double c[1];
  static constexpr int N = 1;
};

// These overloads let decltype(value_of(keys[0])) pick Vec3Value for position keys and ScalarValue
// for roll keys. Tangent fields pass through wide the same way.
Vec3Value wide(const Vec3& v) { return {{v.x, v.y, v.z}}; }
ScalarValue wide(float f) { return {{f}}; }
Vec3Value value_of(const PositionKey& k) { return wide(k.value); }
ScalarValue value_of(const RollKey& k) { return wide(k.value); }

// This is the single rounding to float for each computed component.
void store(Vec3& dst, const double* c) {
  dst.x = static_cast<float>(c[0]);
  dst.y = static_cast<float>(c[1]);
  dst.z = static_cast<float>(c[2]);
}
void store(float& dst, const double* c) { dst = static_cast<float>(c[0]); }

template <typename Key>
void setup_tangents(Key* keys, uint32_t n) {
  // With no key or one key, no tangent is written. spline_at never reads one then, because
  // segment_of can only return an end index.
  if (n < 2) return;
  using V = decltype(value_of(keys[0]));
  constexpr int N = V::N;
  // With two keys, each tangent is the whole value difference scaled by its own key's (1 -
  // tension). Values 0 and 10 with tensions 0 and 0.5 give out = 10 and in = 5.
  if (n == 2) {
    V p0 = value_of(keys[0]), p1 = value_of(keys[1]);
    double out[N], in[N];
    for (int c = 0; c < N; ++c) {
      double g = p1.c[c] - p0.c[c];
      out[c] = (1.0 - keys[0].key.tension) * g;
      in[c] = (1.0 - keys[1].key.tension) * g;
    }
    store(keys[0].tangent_out, out);
    store(keys[1].tangent_in, in);
    return;
  }
  // Inner keys get the tension/continuity/bias tangents. w_in and w_out are each neighbour gap as
  // a share of the span. For frames 0, 10 and 30, key 1 gets span 30, w_in = 1/3 and w_out = 2/3.
  for (uint32_t i = 1; i + 1 < n; ++i) {
    const KeyHeader& h = keys[i].key;
    V prev = value_of(keys[i - 1]), cur = value_of(keys[i]), next = value_of(keys[i + 1]);
    double span = frame_diff(keys[i + 1].key.frame, keys[i - 1].key.frame);
    double w_in = ratio(frame_diff(keys[i].key.frame, keys[i - 1].key.frame), span);
    double w_out = ratio(frame_diff(keys[i + 1].key.frame, keys[i].key.frame), span);
    double t = 1.0 - h.tension, c = h.continuity, b = h.bias;
    double in[N], out[N];
    for (int k = 0; k < N; ++k) {
      double g1 = cur.c[k] - prev.c[k], g2 = next.c[k] - cur.c[k];
      in[k] = (t * (1 - c) * (1 + b) * g1 + t * (1 + c) * (1 - b) * g2) * w_in;
      out[k] = (t * (1 + c) * (1 + b) * g1 + t * (1 - c) * (1 - b) * g2) * w_out;
    }
    store(keys[i].tangent_in, in);
    store(keys[i].tangent_out, out);
  }
  // End keys: the second term is added, not subtracted.
  {
    // The first key's out tangent. This needs keys[2], and n >= 3 holds here because n == 2 has
    // already returned. Values 0, 10, 20 at frames 0, 10, 20 with tension 0 give r = 0.5 and out =
    // 1.5*10 + 0.5*0.5*20 = 20.
    V p0 = value_of(keys[0]), p1 = value_of(keys[1]), p2 = value_of(keys[2]);
    double r = ratio(frame_diff(keys[1].key.frame, keys[0].key.frame),
                     frame_diff(keys[2].key.frame, keys[0].key.frame));
    double out[N];
    for (int k = 0; k < N; ++k)
      out[k] =
          (1.0 - keys[0].key.tension) * (1.5 * (p1.c[k] - p0.c[k]) + 0.5 * r * (p2.c[k] - p0.c[k]));
    store(keys[0].tangent_out, out);
  }
  {
    // This mirrors the first key's case: the last key's in tangent, built from keys n-3 and n-2.
    Key& last = keys[n - 1];
    V a = value_of(keys[n - 3]), b = value_of(keys[n - 2]), c = value_of(last);
    double r = ratio(frame_diff(last.key.frame, keys[n - 2].key.frame),
                     frame_diff(last.key.frame, keys[n - 3].key.frame));
    double in[N];
    for (int k = 0; k < N; ++k)
      in[k] = (1.0 - last.key.tension) * (1.5 * (c.c[k] - b.c[k]) + 0.5 * r * (c.c[k] - a.c[k]));
    store(last.tangent_in, in);
  }
}

// Index of the first key whose frame is greater than `frame` (count if none).
template <typename Key>
uint32_t segment_of(const Key* keys, uint32_t count, uint32_t frame) {
  // The scan is linear and relies on keys being in file order. It returns count when every key's
  // frame is at or below `frame`.
  uint32_t i = 0;
  while (i < count && keys[i].key.frame <= frame) ++i;
  return i;
}

// Hermite blend of one segment into `out`; false when the result is a key's
// own value (outside every segment), which is then in *key_value.
template <typename Key, typename V = decltype(value_of(Key{}))>
bool spline_at(const Key* keys, uint32_t count, uint32_t frame, float frame_f, V* out,
               const Key** key_value) {
  uint32_t cur = segment_of(keys, count, frame);
  // cur == 0 means the frame lies before the first key. cur == count means it lies at or after the
  // last key. In both cases the key value holds and there is no blend.
  if (cur == 0 || cur == count) {
    *key_value = cur == 0 ? &keys[0] : &keys[count - 1];
    return false;
  }
  const Key& p = keys[cur - 1];
  const Key& q = keys[cur];
  // The segment is chosen by the whole frame but t uses the fractional frame_f. The divisor is
  // positive because q's frame is above `frame` and p's is at or below it. Keys at 10 and 20 with
  // frame_f 12.5 give t = 0.25.
  double t = (double(frame_f) - double(p.key.frame)) / frame_diff(q.key.frame, p.key.frame);
  t = ease(static_cast<float>(t), p.key.ease_from, q.key.ease_to);
  double t2 = t * t, t3 = t2 * t;
  // These are the Hermite basis weights. At t = 0 the result is p's value and at t = 1 it is q's
  // value. h3 and h4 weight p's out and q's in tangents.
  double h1 = 2 * t3 - 3 * t2 + 1, h2 = -2 * t3 + 3 * t2, h3 = t3 - 2 * t2 + t, h4 = t3 - t2;
  V pv = value_of(p), qv = value_of(q), pout = wide(p.tangent_out), qin = wide(q.tangent_in);
  for (int k = 0; k < V::N; ++k)
    out->c[k] = h1 * pv.c[k] + h2 * qv.c[k] + h3 * pout.c[k] + h4 * qin.c[k];
  return true;
}

}  // namespace

// The tangents must be set up before any evaluation, because spline_at reads tangent_out and
// tangent_in.
void track_setup_position(PositionTrack& track) { setup_tangents(track.keys, track.count); }
void track_setup_roll(RollTrack& track) { setup_tangents(track.keys, track.count); }

void track_setup_rotation(RotationTrack& track) {
  // The keys are walked in ascending order so each key is multiplied by its predecessor's already
  // absolute orientation. Each further call would compound the product again.
  for (uint32_t i = 1; i < track.count; ++i) {
    RotationKey& k = track.keys[i];
    quat_multiply(k.orientation, k.orientation, track.keys[i - 1].orientation);
  }
}

void track_eval_position(KeyframeNode& node, uint32_t frame, float frame_f) {
  const PositionTrack& tr = node.position_track;
  // An empty track leaves the translation the caller set, which is the identity's zeros from
  // evaluate_local.
  if (tr.count == 0) return;
  Vec3Value v;
  const PositionKey* key;
  if (spline_at(tr.keys, tr.count, frame, frame_f, &v, &key)) {
    node.matrix.m[3] = static_cast<float>(v.c[0]);
    node.matrix.m[7] = static_cast<float>(v.c[1]);
    node.matrix.m[11] = static_cast<float>(v.c[2]);
  } else {
    node.matrix.m[3] = key->value.x;
    node.matrix.m[7] = key->value.y;
    node.matrix.m[11] = key->value.z;
  }
}

void track_eval_roll(KeyframeNode& node, uint32_t frame, float frame_f) {
  const RollTrack& tr = node.roll_track;
  if (tr.count == 0) return;
  ScalarValue v;
  const RollKey* key;
  if (spline_at(tr.keys, tr.count, frame, frame_f, &v, &key)) {
    node.roll = static_cast<float>(v.c[0]);
  } else {
    node.roll = key->value;
  }
}

void track_eval_rotation(KeyframeNode& node, uint32_t frame) {
  const RotationTrack& tr = node.rotation_track;
  if (tr.count == 0) return;
  // Only the whole frame is used, so the blend changes once per frame tick.
  uint32_t cur = segment_of(tr.keys, tr.count, frame);
  if (cur == 0 || cur == tr.count) {
    quat_to_matrix(node.matrix, tr.keys[cur == 0 ? 0 : tr.count - 1].orientation);
    return;
  }
  const RotationKey& p = tr.keys[cur - 1];
  const RotationKey& q = tr.keys[cur];
  // Whole frames: rotations step once per frame tick.
  double t = frame_diff(frame, p.key.frame) / frame_diff(q.key.frame, p.key.frame);
  Quaternion blend;
  quat_nlerp(blend, p.orientation, q.orientation, static_cast<float>(t));
  quat_to_matrix(node.matrix, blend);
}

void track_eval_hide(KeyframeNode& node, uint32_t frame) {
  const HideTrack& tr = node.hide_track;
  // This counts the hide keys at or before the frame. An even count, including an empty track,
  // means visible. Keys at 5 and 10 with frame 7 make one toggle, so the node is hidden.
  uint32_t toggles = 0;
  while (toggles < tr.count && tr.keys[toggles].frame <= frame) ++toggles;
  if (toggles % 2 == 0) {
    node.flags |= NODE_VISIBLE;
  } else {
    node.flags &= ~NODE_VISIBLE;
  }
}

float ease(float t, float a, float b) {
  double s = double(a) + double(b);
  if (s == 0.0) return t;
  double da = a, db = b, dt = t;
  // If the eases sum past 1, both are scaled to sum to 1. a = 0.6 and b = 0.8 give about 0.43 and
  // 0.57.
  if (s > 1.0) {
    da /= s;
    db /= s;
  }
  // k makes the three pieces meet 1 at t = 1: a parabola below a, a line, and a parabola above 1 -
  // b. With a = 0.5 and b = 0, k is 2/3, t = 0.25 gives about 0.083, and t = 1 gives 2/3*(2 - 0.5)
  // = 1.
  double k = 1.0 / (2.0 - da - db);
  // A zero ease leaves its end linear; this also keeps a slightly negative
  // t (frame_f just below a key) away from a division by zero.
  if (dt < da && da > 0.0) return static_cast<float>(k / da * dt * dt);
  if (dt < 1.0 - db || db <= 0.0) return static_cast<float>(k * (2.0 * dt - da));
  return static_cast<float>(1.0 - k / db * (1.0 - dt) * (1.0 - dt));
}

// This is the Hamilton product, with a on the left.
void quat_multiply(Quaternion& dst, const Quaternion& a, const Quaternion& b) {
  double aw = a.w, ax = a.x, ay = a.y, az = a.z;
  double bw = b.w, bx = b.x, by = b.y, bz = b.z;
  dst.w = static_cast<float>(aw * bw - ax * bx - ay * by - az * bz);
  dst.x = static_cast<float>(aw * bx + bw * ax + (ay * bz - az * by));
  dst.y = static_cast<float>(aw * by + bw * ay + (az * bx - ax * bz));
  dst.z = static_cast<float>(aw * bz + bw * az + (ax * by - ay * bx));
}

void quat_nlerp(Quaternion& dst, const Quaternion& q0, const Quaternion& q1, float t) {
  // The components are blended linearly and then normalised.
  double u = 1.0 - t, v = t;
  double w = u * q0.w + v * q1.w, x = u * q0.x + v * q1.x;
  double y = u * q0.y + v * q1.y, z = u * q0.z + v * q1.z;
  double len = std::sqrt(w * w + x * x + y * y + z * z);
  // A blend that cancels out, such as q1 = -q0 at t = 0.5, falls back to the identity quaternion.
  if (len == 0.0) {
    dst = {1, 0, 0, 0};
    return;
  }
  dst.w = static_cast<float>(w / len);
  dst.x = static_cast<float>(x / len);
  dst.y = static_cast<float>(y / len);
  dst.z = static_cast<float>(z / len);
}

// This writes the unit quaternion's rotation into the upper 3 x 3 only. The translation in m[3],
// m[7] and m[11] and the fourth row stay untouched.
void quat_to_matrix(Matrix& m, const Quaternion& q) {
  double w = q.w, x = q.x, y = q.y, z = q.z;
  double x2 = 2 * x, y2 = 2 * y, z2 = 2 * z;
  m.m[0] = static_cast<float>(1 - y * y2 - z * z2);
  m.m[1] = static_cast<float>(x * y2 - w * z2);
  m.m[2] = static_cast<float>(x * z2 + w * y2);
  m.m[4] = static_cast<float>(x * y2 + w * z2);
  m.m[5] = static_cast<float>(1 - x * x2 - z * z2);
  m.m[6] = static_cast<float>(y * z2 - w * x2);
  m.m[8] = static_cast<float>(x * z2 - w * y2);
  m.m[9] = static_cast<float>(y * z2 + w * x2);
  m.m[10] = static_cast<float>(1 - x * x2 - y * y2);
}
