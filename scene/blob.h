// The blob: three metaballs turned into a triangle mesh every frame by
// marching cubes over a grid of samples: 20 x 20 x 20 at fineness 1, each
// cell cut into n x n x n at fineness n (the finer render scales), so the
// finer grid holds every point of the coarser one.
//
// Field F(p) = -1.9 + sum of strength * fast_rsqrt(|p - centre|^2). A sample
// is outside when its sign bit is set; a zero sum is stored as +0.0 and so is
// inside. Surface vertices sit on grid edges whose ends differ in sign, one
// per edge, shared by the cubes around it; triangles come from the
// marching-cubes table, whose rows are indexed by the inside corners.
//
// Grid point (i, j, k), i, j, k = 0 .. P - 1 with P = 19 n + 1 points a
// side, lies at (-25 + s i, 25 - s j, -25 + s k), s = 2.5 / n: y falls as j
// grows. Samples are stored slice by slice (k), row by row (j), point by
// point (i). The pools hold n^2 times the vertices and faces of fineness 1,
// as the surface crosses that many more cells.
//
// Corners of the cube at (i, j, k): 0 (i,j,k), 1 (i+1,j,k), 2 (i+1,j+1,k),
// 3 (i,j+1,k), 4-7 the same at k+1. Edges: 0 = 0-1, 1 = 1-2, 2 = 3-2,
// 3 = 0-3, 4 = 4-5, 5 = 5-6, 6 = 7-6, 7 = 4-7, 8 = 0-4, 9 = 1-5, 10 = 3-7,
// 11 = 2-6.
//
// The mesh lives in pools allocated once; every build refills them from the
// start, so the references handed out stay valid and show the latest mesh.
#pragma once
#include <cstdint>

#include "scene/math3d.h"
#include "scene/scene.h"

constexpr uint32_t BLOB_BALL_COUNT = 3;
constexpr uint32_t BLOB_GRID_POINTS = 20;  // samples per axis at fineness 1
constexpr uint32_t BLOB_SLICE_POINTS = BLOB_GRID_POINTS * BLOB_GRID_POINTS;
constexpr uint32_t BLOB_FIELD_POINTS = BLOB_SLICE_POINTS * BLOB_GRID_POINTS;
constexpr uint32_t BLOB_MAX_VERTICES = 4096;  // at fineness 1
constexpr uint32_t BLOB_MAX_FACES = 4096;
constexpr uint32_t BLOB_MAX_FINENESS = 4;
constexpr float BLOB_THRESHOLD = 1.9f;
constexpr float BLOB_STRENGTH = 8.0f;

// Triangle table: 256 rows of 16 entries, indexed by the bit mask of the
// inside corners. Each entry is 4 x an edge label, three per triangle, the
// triangles' corners ordered so that (third - first) x (second - first)
// faces out of the inside; the row ends with BLOB_TABLE_END, which also
// fills the rest of it. The program's data are signed bytes; blob_init
// widens them into blob_triangle_table.
constexpr uint32_t BLOB_TABLE_ROWS = 256;
constexpr uint32_t BLOB_TABLE_ROW_ENTRIES = 16;
constexpr uint32_t BLOB_TABLE_ENTRIES = BLOB_TABLE_ROWS * BLOB_TABLE_ROW_ENTRIES;
constexpr int32_t BLOB_TABLE_END = -4;
extern const int8_t BLOB_TRIANGLE_BYTES[BLOB_TABLE_ENTRIES];
extern int32_t blob_triangle_table[BLOB_TABLE_ENTRIES];

struct BlobBall {
  float strength;
  Vec3 centre;
};
extern BlobBall blob_balls[BLOB_BALL_COUNT];

// Widens the table, sets up the grid at `fineness` (1 to BLOB_MAX_FINENESS,
// clamped) and the balls' strengths, and allocates the field, the five edge
// caches (cleared), the vertex pool and the face pool (both cleared), in that
// order. Fails at the first allocation that fails (last_error from the
// heap); what was allocated stays for blob_release. REQUIRES: the heaps.
bool blob_init(uint32_t fineness = 1);
// Frees the eight blocks; harmless for blocks never allocated.
void blob_release();

// Centres from scene_time: coordinate = 13 sin(w scene_time + phase).
void blob_move_balls();
// Samples the field, then meshes it (blob_mesh_field) into the blob object.
// REQUIRES: blob_init and the math tables.
void blob_build();

// The two halves of blob_build. blob_sample_field fills blob_field() from
// the balls; blob_mesh_field builds the mesh from whatever the field holds,
// with vertex normals from the balls.
void blob_sample_field();
void blob_mesh_field();

// The sampled field (blob_grid_points()^3 floats), null before blob_init.
float* blob_field();
// Points a side of the grid blob_init set up (19 n + 1 at fineness n), and
// the pools' sizes.
uint32_t blob_grid_points();
uint32_t blob_max_vertices();
uint32_t blob_max_faces();

// The mesher's own object, never linked into a scene: name "BLOB000",
// identity matrix, no node; after each build its vertices, faces, counts and
// bounding box (the vertices' bounds, or the grid extent +-25 when empty).
Object* blob_object();
