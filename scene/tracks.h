// Keyframe tracks: TCB Hermite splines with the 3DS ease curve for position
// and roll, normalised blends of absolute quaternions for rotation, toggles
// for hide. Set up once after loading, evaluated every frame.
//
// Segment rule of every evaluation: the current key is the first whose frame
// is greater than the whole frame number; before the first key the first
// key's value holds, after the last key the last key's value holds.
#pragma once
#include <cstdint>

#include "scene/scene.h"

void track_setup_position(PositionTrack& track);  // tangents
void track_setup_roll(RollTrack& track);          // tangents
void track_setup_rotation(RotationTrack& track);  // relative -> absolute orientations

// Each leaves the rest of the node's matrix as it is.
void track_eval_position(KeyframeNode& node, uint32_t frame, float frame_f);  // translation
void track_eval_rotation(KeyframeNode& node, uint32_t frame);                 // upper 3 x 3
void track_eval_roll(KeyframeNode& node, uint32_t frame, float frame_f);      // node.roll
void track_eval_hide(KeyframeNode& node, uint32_t frame);                     // NODE_VISIBLE

// The 3DS ease curve: a = ease-from of the previous key, b = ease-to of the
// current one. Finite for every finite t (also t < 0 with a = 0).
float ease(float t, float a, float b);

void quat_multiply(Quaternion& dst, const Quaternion& a, const Quaternion& b);  // a (x) b
void quat_nlerp(Quaternion& dst, const Quaternion& q0, const Quaternion& q1, float t);
void quat_to_matrix(Matrix& m, const Quaternion& q);  // upper 3 x 3 only
