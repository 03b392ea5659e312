// The 3D renderer: draws the scene last given to the scene update over
// whatever the frame already holds, with a depth buffer of reciprocal depths
// (1/z * 2^30, larger = nearer, 0 = nothing drawn).
#pragma once
#include <cstdint>

#include "scene/scene.h"

constexpr uint32_t RENDER_MAX_ROWS = 960;  // row_offsets always has 960 entries (4 x 240)
constexpr uint32_t RENDER_MAX_LIGHTS = 16;

struct RenderState {
  int32_t screen_width;
  int32_t screen_height;
  float screen_width_f;
  float screen_height_f;
  float center_x;  // (screen_width / 2) as an integer, as a float
  float center_y;
  // The width the cameras' projection scales are taken from: the widest 4:3
  // part of the screen (screen_width, unless the screen is wider than 4:3),
  // so a wider screen sees the same vertical view and more to the sides.
  int32_t view_width;
  uint32_t* depth_buffer;                 // screen_width x screen_height
  // Rows [depth_rows_begin, depth_rows_end) of the depth buffer are all that
  // the fills may have written since it was last cleared; every other row
  // is 0.
  int32_t depth_rows_begin;
  int32_t depth_rows_end;
  uint32_t row_offsets[RENDER_MAX_ROWS];  // i * screen_width * 4 bytes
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

// render_init's failure for a picture it cannot address: width outside
// 1-32,767 (16.16 screen positions) or height outside 1-960 (row_offsets).
constexpr uint8_t ERR_RENDER_SIZE = 110;

// Allocates and clears the depth buffer, builds row_offsets, sets the screen
// constants (view_width: min(width, height * 4 / 3)). Fails with ERR_RENDER_SIZE or the heap's code; nothing is then
// held. A second call replaces the first.
bool render_init(int32_t width, int32_t height);
// Releases the depth buffer; safe when nothing is held.
void render_release();
// Draws render_scene into the frame buffer over what it holds. Draws nothing
// without a depth buffer, frame pixels, an active camera, or when the frame's
// size differs from render_init's.
void render_draw();
// Called around each object that render_draw draws (drawn = false before,
// true after); null in the show. Lets a test or a tool see what each object
// puts into the frame and depth buffers.
extern void (*render_object_hook)(const Object* object, bool drawn);

// Per vertex of render_state.current_object. project_vertex writes inv_z,
// depth, screen_x, screen_y and ORs the outcode into flags; a position
// whose camera-space image is not finite is outside every plane.
void project_vertex(Vertex& v);
void light_vertex(Vertex& v);   // red, green, blue from every light
void envmap_vertex(Vertex& v);  // env_u, env_v from the normal

// A front face with current clip bits, not wholly beyond one plane: clips it
// against its first plane or fills it.
void draw_face(Face& face);
// Cuts a face against the first plane of near, right, bottom, left, top
// whose bit it has and hands each piece back to draw_face. Allocates nothing.
void clip_face(Face& face);

// The fill routines: one projected, clipped triangle into frame.pixels with
// the depth test (equal passes). Triangles with a corner outside
// 0..width x 0..height (16.16) are not drawn, nor are textured faces whose
// material has no texture (or one larger than 256 x 256).
typedef void (*FillRoutine)(const Face& face, const Material& material);
void fill_textured_gouraud(const Face& face, const Material& material);
void fill_gouraud(const Face& face, const Material& material);
void fill_envmap(const Face& face, const Material& material);

// draw_face's routine per FillKind; a test may swap an entry for its own.
constexpr uint32_t FILL_KIND_COUNT = 3;
extern FillRoutine render_fill_table[FILL_KIND_COUNT];
