// Grid raycaster: rays are cast only at the corners of the 8 x 8 pixel
// blocks of the 320 x 240 frame (41 x 31 grid points) and each block is
// filled by interpolating the corners' texture coordinates and brightness.
//
// Number formats:
//  - texture coordinates are 8.24: bits 24-31 the texel index (wrapping
//    modulo 256), bits 0-23 the fraction; the block interpolator carries
//    them as 8.16 values modulo 2^24;
//  - a shade is a level 0..32,767 standing for shade / 32,768; a byte v is
//    shaded as (2 v shade) >> 16, so 32,767 turns 255 into 254.
// Every difference between corners is taken modulo 2^32 and read as signed,
// and every shift of a signed value is arithmetic (towards minus infinity),
// so coordinates that cross 2^32 between corners step across the texture
// edge with no seam.
#pragma once
#include <cstdint>

#include "scene/scene.h"

constexpr uint32_t GRID_W = 41;  // grid point (c, r) stands for pixel (8c, 8r)
constexpr uint32_t GRID_H = 31;
constexpr uint32_t GRID_POINTS = GRID_W * GRID_H;
constexpr uint32_t GRID_BLOCK = 8;
constexpr uint32_t GRID_FRAME_W = (GRID_W - 1) * GRID_BLOCK;  // 320
constexpr uint32_t GRID_FRAME_H = (GRID_H - 1) * GRID_BLOCK;  // 240
constexpr uint32_t GRID_MAX_SCALE = 4;

// The grid in use: at scale n the same view is cast at n times as many
// points across and down (40n + 1 x 30n + 1), still 8 x 8 pixel blocks, for
// a frame of 320n x 240n. Scale 1 is the constants above. A wider frame
// (base_width at scale 1, a multiple of 8) widens the view to the same
// vertical extent: the points keep their spacing, and the columns added on
// each side continue the 320-pixel grid's outwards.
struct GridSize {
  uint32_t scale;
  uint32_t cols;  // grid points per row
  uint32_t rows;
  uint32_t points;
  uint32_t frame_w;
  uint32_t frame_h;
  uint32_t base_cols;  // points per row at scale 1: GRID_W, or more when wider
};
extern GridSize grid_size;
// Sets the scale and the frame width at scale 1 of every later grid_alloc,
// walk, ray set-up, view_set_depth and render; false (nothing changed) for
// a scale outside 1..GRID_MAX_SCALE or a width that is not a multiple of 8
// from 320 to 1,024.
bool grid_set_scale(uint32_t n, uint32_t base_width = GRID_FRAME_W);
// The divisors of the column and row steps: the 1x point counts times the
// scale, so point n*c of a row sits where point c sits at scale 1.
double grid_point_divisor_w();
double grid_point_divisor_h();
// What a row's column steps add up to, taken back at the row's end:
// `across` itself on the 41-point grid; on finer or wider grids the float
// sum of cols steps of `step` from `start`, as the walk makes it.
void grid_row_return(const double across[3], const Vec3& start, const Vec3& step, double out[3]);

// The result of one ray. The sphere room and the floor plane leave the
// second-surface fields at 0.
struct GridPoint {
  uint32_t first_u;  // 8.24
  uint32_t first_v;
  int32_t shade;               // 0..32,767
  const uint32_t* second_tex;  // 256 x 256 texture of the second surface, or null
  uint32_t second_u;
  uint32_t second_v;
  // 0: first surface only. Otherwise the point is on the second surface and
  // its low 15 bits are its blend weight towards it.
  int32_t blend;
};

enum ViewCorner : uint32_t { CORNER_TL = 0, CORNER_TR = 1, CORNER_BL = 2 };

// The camera of one effect. Also used as a bare local frame (rot and
// origin_cam only) by the tunnel's segment frames.
struct ViewRecord {
  double rot[9];         // world = rot x camera, row by row
  double origin_cam[3];  // -rot^T x eye, so rot x (p - origin_cam) = rot x p + eye
  Vec3 eye;
  Vec3 target;
  float roll;            // degrees; kept, not used by the effects
  Vec3 corner_cam[3];    // camera-space frame corners TL, TR, BL; fixed per effect
  Vec3 corner_world[3];  // the same in world space, per frame
  Vec3 step_h;           // world step from one grid column to the next
  Vec3 step_v;           // from the end of a row to the start of the next
  Vec3 dir;              // running ray direction
};

// Sets the fixed camera-space corners (-160, 110, depth), (160, 110, depth),
// (-160, -110, depth); a wider grid's corners stand as much further out as
// its columns reach (x = 160 base_cols / 41), so that the column step and
// the vertical view stay the 320-pixel grid's.
void view_set_depth(ViewRecord& view, float depth);

// Fills eye, target, roll, rot and origin_cam from the camera: eye and rot
// from its matrix, the target from its target node's translation and the
// roll from its position node. A camera without a target node looks along
// its own viewing direction (target = eye + the matrix's third column);
// without a position node its roll is 0. A null camera changes nothing.
void camera_to_view(const Camera* camera, ViewRecord& view);
// origin_cam = -(rot^T x o): the origin of a view or frame whose rot is set.
void view_set_origin(ViewRecord& view, const Vec3& o);
// rot x (p - origin_cam).
Vec3 view_point_to_world(const ViewRecord& view, const Vec3& p);
// rot^T x p + origin_cam.
Vec3 world_to_local(const ViewRecord& local, const Vec3& p);

// corner_world from corner_cam; then the start direction TL - eye, the
// column step (TR - TL) / 41 and the row step (BL - TL) / 31 - (TR - TL):
// the divisors are the point counts, so the last column and row sit at
// 40/41 and 30/31 of the way to the far corners.
void view_prepare_rays(ViewRecord& view);

// Visits the grid row by row, left to right, handing each point its ray
// direction; the direction moves by `h` after every point and by `v` after
// every row.
template <typename Cast>
void grid_walk(GridPoint* grid, Vec3 dir, const Vec3& h, const Vec3& v, Cast cast) {
  GridPoint* p = grid;
  for (uint32_t r = 0; r < grid_size.rows; ++r) {
    for (uint32_t c = 0; c < grid_size.cols; ++c, ++p) {
      cast(*p, dir);
      dir = Vec3{dir.x + h.x, dir.y + h.y, dir.z + h.z};
    }
    dir = Vec3{dir.x + v.x, dir.y + v.y, dir.z + v.z};
  }
}

// The first texture of the next grid_render and the frame's row length in
// pixels (at least 320).
void grid_set_target(const uint32_t* texture, uint32_t frame_width);

// Draws all 40 x 30 blocks into 240 rows of 320 pixels at `pixels`. Per
// block: four dark corners give black without reading a texel; otherwise
// the corners' `blend` words choose the surface (all non-zero: the second,
// read from TL's second_tex; some: both, mixed by the interpolated weight;
// none: the first). A block that needs the second texture while TL has none
// is drawn as a first-surface block. With no target texture set the frame
// is cleared to black.
void grid_render(const GridPoint* grid, uint32_t* pixels);
// The same pixels, one at a time in plain integer arithmetic: the oracle of
// the packed version.
void grid_render_reference(const GridPoint* grid, uint32_t* pixels);

// Shared by the effects: the grid of one effect, zeroed on allocation.
GridPoint* grid_alloc();

// max(0, level - nearest(loss_per_unit x t)) for t >= 0; 0 where the product
// is not below 2^31 (or not a number), so no out-of-range value is converted.
int32_t grid_shade(int32_t level, double loss_per_unit, double t);
// x rounded to the nearest integer (ties to even), modulo 2^32; 0 for an
// infinity or NaN. Exact for every finite double.
uint32_t round_wrap32(double x);

// grid_set_target(texture, frame width) and grid_render into the display's
// frame buffer; does nothing while the frame is smaller than 320 x 240.
void grid_render_to_frame(const GridPoint* grid, const uint32_t* texture);
