// Floor plane: the endless ground y = 0 under the camera, textured by the
// hit's world x and z (16,000 per unit in 8.24: one texel per 4.096 units)
// and darkening with the ray parameter. Rays that do not go down stay dark.
#pragma once
#include <cstdint>

#include "raycast/grid.h"

constexpr float FLOOR_DEPTH = 256.0f;
constexpr double FLOOR_SHADE_LOSS = 5000.0;  // per unit of t
constexpr double FLOOR_TEXTURE_SCALE = 16000.0;

struct FloorPlaneState {
  ViewRecord view;  // filled by camera_to_view before each draw
  GridPoint* grid;
};
extern FloorPlaneState floor_plane;

// Allocates the zeroed grid (failure: last_error from the heap) and sets the
// view's corners. Safe to call again.
bool floor_plane_init();
// Casts every grid point with the view's own rotation (roll included) and
// draws tex_swirl_bump over the whole frame. REQUIRES: texture_set_init.
void floor_plane_draw();
void floor_plane_release();

// One ray: a downward ray (dir.y < 0) from a camera on or above the plane
// hits at t = -eye.y / dir.y, shade 32,767 - 5,000 t, coordinates x and z
// times 16,000; any other ray is a miss with shade 0 that keeps its
// coordinates. Either way both coordinates are then shifted left by 8, so
// a point that keeps missing drifts to 0 within four frames.
void floor_plane_cast(GridPoint& point, const Vec3& eye, const Vec3& dir);
