// Sphere room: the inside of a textured sphere of radius 100 around the
// world origin, mapped by latitude and longitude (the texture repeats twice
// from pole to pole and twice around), darkening with the ray parameter.
#pragma once
#include <cstdint>

#include "raycast/grid.h"

constexpr float SPHERE_DEPTH = 100.0f;  // camera-space corner depth: a wide view
constexpr double SPHERE_RADIUS_SQ = 10000.0;
constexpr double SPHERE_SHADE_LOSS = 20000.0;         // per unit of t
constexpr float SPHERE_LATITUDE_SCALE = 10680707.0f;  // 2^25 / pi per radian
constexpr float SPHERE_LONGITUDE_SCALE = 5340353.5f;  // 2^24 / pi per radian

struct SphereRoomState {
  ViewRecord view;  // filled by camera_to_view before each draw
  GridPoint* grid;
};
extern SphereRoomState sphere_room;

// Allocates the zeroed grid (failure: last_error from the heap) and sets the
// view's corners. Safe to call again.
bool sphere_room_init();
// Casts every grid point from the view's eye with the view's own rotation
// (roll included) and draws tex_tint_a_bump over the whole frame.
// REQUIRES: texture_set_init.
void sphere_room_draw();
void sphere_room_release();

// One ray from `eye` along `dir`, with c = |eye|^2 - 10,000: the far
// intersection t; shade 32,767 - 20,000 t; first_u the latitude, first_v
// the longitude. A ray that meets no sphere ahead of it (the camera outside,
// or a zero direction) is a miss: shade 0, coordinates kept.
void sphere_room_cast(GridPoint& point, const Vec3& eye, double c, const Vec3& dir);
