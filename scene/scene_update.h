// The per-frame scene update: scene clock -> keyframe frame, node tracks,
// world matrices, objects' and lights' matrices, the head camera's rolled
// view matrix, and the renderer's current-scene copy (render_scene).
#pragma once
#include <cstdint>

#include "scene/scene.h"

// Reads scene_time and scene_time_int. Cannot fail.
void scene_update(Scene& scene);

// The frame numbers of one moment: frame = time_int mod segment_end,
// frame_f = time - (time_int - frame). With segment_end 0 the clock is not
// wrapped.
void scene_frames(float time, int32_t time_int, uint32_t segment_end, uint32_t* frame,
                  float* frame_f);

// A camera matrix at `eye` looking at `target`: the identity with the eye as
// translation, the normalised direction d as the third column, right from
// the reference up (0, 1, 0) x d, up = d x right. Looking straight up or down
// the loader's initial view takes right = (1, 0, 0), the update the
// reference up (-d.y, 0, 0).
enum class VerticalView { RightIsX, UpFromDirection };
void camera_look_at(Matrix& m, const Vec3& eye, const Vec3& target, VerticalView vertical);

// Rotation columns of a camera matrix: right, up = normalised d x right, and
// the viewing direction d (both given normalised).
void camera_set_axes(Matrix& m, const Vec3& right, const Vec3& d);
