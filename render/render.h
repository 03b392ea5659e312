// The 3D renderer: draws the scene last given to the scene update over
// whatever the frame already holds, with a depth buffer of reciprocal depths
// (1/z * 2^30, larger = nearer, 0 = nothing drawn).
#pragma once
#include <cstdint>

#include "scene/scene.h"

constexpr uint32_t RENDER_MAX_ROWS = 600;  // row_offsets always has 600 entries
constexpr uint32_t RENDER_MAX_LIGHTS = 16;

struct RenderState {
  int32_t screen_width;
  int32_t screen_height;
  float screen_width_f;
  float screen_height_f;
  float center_x;  // (screen_width / 2) as an integer, as a float
  float center_y;
  uint32_t* depth_buffer;                  // screen_width x screen_height
  uint32_t row_offsets[RENDER_MAX_ROWS];   // i * screen_width * 4 bytes
  Object* current_object;
  Matrix object_to_camera;  // rows 0 and 1 premultiplied by the camera scales
  float normal_rows[2][3];  // rows 0 and 1 of the rotation before scaling
  Vec3 camera_in_object;
  Vec3 light_in_object[RENDER_MAX_LIGHTS];
};

// The one renderer instance.
extern RenderState render_state;

// The scene the renderer draws next: a copy of the header of the Scene that
// the last scene update was given (its counts, list heads and segment).
extern Scene render_scene;
