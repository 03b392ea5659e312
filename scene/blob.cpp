// The blob mesher. Invariants of a build:
//  - every crossed grid edge gets at most one vertex, made by the edge pass
//    of its slice (or between its two slices) before any cube reads it; the
//    caches hold the references of the two slices of the current layer;
//  - vertices and faces fill their pools from the start, in the order the
//    passes meet them, and are linked in pool order;
//  - beyond BLOB_MAX_VERTICES an edge gets no vertex and a cube that needs
//    it reports itself on the console and loses its remaining triangles;
//    beyond BLOB_MAX_FACES triangles are dropped without a word.
#include "scene/blob.h"

#include <cmath>
#include <cstring>

#include "display/frame_clock.h"
#include "driver/files.h"
#include "extender/extender.h"
#include "scene/scene_load.h"

int32_t blob_triangle_table[BLOB_TABLE_ENTRIES];

BlobBall blob_balls[BLOB_BALL_COUNT] = {
    {BLOB_STRENGTH, {0.0f, 0.0f, 0.0f}},
    {BLOB_STRENGTH, {0.0f, 0.0f, 0.0f}},
    {BLOB_STRENGTH, {0.0f, 0.0f, 0.0f}},
};

namespace {

constexpr uint32_t N = BLOB_GRID_POINTS;
constexpr float GRID_EXTENT = 50.0f;
constexpr uint32_t GRID_CELLS = 20;
constexpr float MOTION_AMPLITUDE = 13.0f;

// Per ball and axis (x, y, z): angular rate per time unit and phase.
struct Wave {
  float rate, phase;
};
constexpr Wave MOTION[BLOB_BALL_COUNT][3] = {
    {{0.03f, 0.0f}, {0.01f, 0.0f}, {0.04f, 0.0f}},
    {{0.04f, 1.0f}, {0.02f, 2.0f}, {0.03f, -1.0f}},
    {{0.01f, 3.0f}, {0.03f, 0.0f}, {0.05f, -2.0f}},
};

Vec3 grid_origin;  // point (0, 0, 0)
Vec3 grid_step;    // y is negative: rows go down

float* field = nullptr;
// Vertex references per slice position j * 20 + i: the x-edges and y-edges
// of the lower and upper slice of the current layer, and the z-edges
// between them. Null where the edge has no vertex.
Vertex** lower_x = nullptr;
Vertex** lower_y = nullptr;
Vertex** upper_x = nullptr;
Vertex** upper_y = nullptr;
Vertex** between_z = nullptr;
Vertex* vertex_pool = nullptr;
Face* face_pool = nullptr;

uint32_t vertex_count = 0;
uint32_t face_count = 0;
Object blob;

constexpr uint32_t CACHE_BYTES = BLOB_SLICE_POINTS * sizeof(Vertex*);

bool outside(float f) { return std::signbit(f); }

// The negated field gradient at p: points away from the balls.
Vec3 field_normal(const Vec3& p) {
  double nx = 0.0, ny = 0.0, nz = 0.0;
  for (const BlobBall& b : blob_balls) {
    const double dx = static_cast<double>(p.x) - b.centre.x;
    const double dy = static_cast<double>(p.y) - b.centre.y;
    const double dz = static_cast<double>(p.z) - b.centre.z;
    const double r = fast_rsqrt(static_cast<float>(dx * dx + dy * dy + dz * dz));
    const double s = b.strength * (r * r * r);
    nx += s * dx;
    ny += s * dy;
    nz += s * dz;
  }
  Vec3 n{static_cast<float>(nx), static_cast<float>(ny), static_cast<float>(nz)};
  vec_normalize127(n);
  return n;
}

Vertex* new_vertex(const Vec3& p) {
  if (vertex_count == BLOB_MAX_VERTICES) return nullptr;
  Vertex* v = &vertex_pool[vertex_count++];
  v->next = vertex_count < BLOB_MAX_VERTICES ? &vertex_pool[vertex_count] : nullptr;
  v->flags = 0;
  v->position = p;
  v->normal = field_normal(p);
  return v;
}

// The vertex where the field crosses zero on the edge from `first` (value
// f0) one step along `axis` (value f1), or null without a crossing.
Vertex* edge_vertex(Vec3 first, int axis, float f0, float f1) {
  if (outside(f0) == outside(f1)) return nullptr;
  const double t = -static_cast<double>(f0) / (static_cast<double>(f1) - f0);
  float* c = axis == 0 ? &first.x : axis == 1 ? &first.y : &first.z;
  const float s = axis == 0 ? grid_step.x : axis == 1 ? grid_step.y : grid_step.z;
  *c = static_cast<float>(*c + t * s);
  return new_vertex(first);
}

const float* slice_of(uint32_t k) { return field + k * BLOB_SLICE_POINTS; }

// y-edges (i, j)-(i, j+1) and x-edges (i, j)-(i+1, j) of slice k.
void slice_edge_passes(uint32_t k, float z, Vertex** x_cache, Vertex** y_cache) {
  const float* f = slice_of(k);
  float y = grid_origin.y;
  for (uint32_t j = 0; j + 1 < N; ++j, y += grid_step.y) {
    float x = grid_origin.x;
    for (uint32_t i = 0; i < N; ++i, x += grid_step.x) {
      const uint32_t n = j * N + i;
      y_cache[n] = edge_vertex(Vec3{x, y, z}, 1, f[n], f[n + N]);
    }
  }
  y = grid_origin.y;
  for (uint32_t j = 0; j < N; ++j, y += grid_step.y) {
    float x = grid_origin.x;
    for (uint32_t i = 0; i + 1 < N; ++i, x += grid_step.x) {
      const uint32_t n = j * N + i;
      x_cache[n] = edge_vertex(Vec3{x, y, z}, 0, f[n], f[n + 1]);
    }
  }
}

// z-edges from slice k to slice k + 1.
void z_edge_pass(uint32_t k, float z) {
  const float* f0 = slice_of(k);
  const float* f1 = slice_of(k + 1);
  float y = grid_origin.y;
  for (uint32_t j = 0; j < N; ++j, y += grid_step.y) {
    float x = grid_origin.x;
    for (uint32_t i = 0; i < N; ++i, x += grid_step.x) {
      const uint32_t n = j * N + i;
      between_z[n] = edge_vertex(Vec3{x, y, z}, 2, f0[n], f1[n]);
    }
  }
}

void emit_face(Vertex* a, Vertex* b, Vertex* c) {
  if (face_count == BLOB_MAX_FACES) return;
  Face* face = &face_pool[face_count++];
  face->next = face_count < BLOB_MAX_FACES ? &face_pool[face_count] : nullptr;
  const Material& m = material_table[MAT_BLACK_PLSTC];
  face->material = &m;
  face->flags = m.face_flags;
  a->flags |= m.vertex_flags;
  b->flags |= m.vertex_flags;
  c->flags |= m.vertex_flags;
  face->verts[0] = a;
  face->verts[1] = b;
  face->verts[2] = c;
  // The smoothed outward direction, not the triangle's plane.
  Vec3 n{static_cast<float>(static_cast<double>(a->normal.x) + b->normal.x + c->normal.x),
         static_cast<float>(static_cast<double>(a->normal.y) + b->normal.y + c->normal.y),
         static_cast<float>(static_cast<double>(a->normal.z) + b->normal.z + c->normal.z)};
  vec_normalize127(n);
  face->normal = n;
}

uint32_t vertex_reference(const Vertex* v) {
  return v ? static_cast<uint32_t>(v - vertex_pool) + 1 : 0;
}

void report_missing_vertex(uint32_t row, Vertex* const* edges) {
  console_print_hex32(row);
  console_print("\r\n$");
  for (uint32_t e = 0; e < 12; ++e) console_print_hex32(vertex_reference(edges[e]));
  console_print("\r\n$");
}

void cube_pass(uint32_t k) {
  const float* f0 = slice_of(k);
  const float* f1 = slice_of(k + 1);
  Vertex* edges[12];
  for (uint32_t j = 0; j + 1 < N; ++j) {
    for (uint32_t i = 0; i + 1 < N; ++i) {
      const uint32_t n = j * N + i;
      const uint32_t code = (outside(f0[n]) ? 0x01u : 0u) | (outside(f0[n + 1]) ? 0x02u : 0u) |
                            (outside(f0[n + N + 1]) ? 0x04u : 0u) |
                            (outside(f0[n + N]) ? 0x08u : 0u) | (outside(f1[n]) ? 0x10u : 0u) |
                            (outside(f1[n + 1]) ? 0x20u : 0u) |
                            (outside(f1[n + N + 1]) ? 0x40u : 0u) |
                            (outside(f1[n + N]) ? 0x80u : 0u);
      if (code == 0 || code == 255) continue;
      edges[0] = lower_x[n];
      edges[1] = lower_y[n + 1];
      edges[2] = lower_x[n + N];
      edges[3] = lower_y[n];
      edges[4] = upper_x[n];
      edges[5] = upper_y[n + 1];
      edges[6] = upper_x[n + N];
      edges[7] = upper_y[n];
      edges[8] = between_z[n];
      edges[9] = between_z[n + 1];
      edges[10] = between_z[n + N];
      edges[11] = between_z[n + N + 1];
      // The table's rows are indexed by the inside corners.
      const uint32_t row = 255 - code;
      const int32_t* entry = &blob_triangle_table[row * BLOB_TABLE_ROW_ENTRIES];
      for (; entry[0] != BLOB_TABLE_END; entry += 3) {
        Vertex* a = edges[entry[0] >> 2];
        Vertex* b = edges[entry[1] >> 2];
        Vertex* c = edges[entry[2] >> 2];
        if (!a || !b || !c) {
          report_missing_vertex(row, edges);
          break;
        }
        emit_face(a, b, c);
      }
    }
  }
}

void finish_object() {
  blob = Object{};
  if (face_count) {
    blob.faces = face_pool;
    blob.face_count = face_count;
    face_pool[face_count - 1].next = nullptr;
  }
  if (vertex_count) {
    blob.vertices = vertex_pool;
    blob.vertex_count = vertex_count;
    vertex_pool[vertex_count - 1].next = nullptr;
  }
  const float half = GRID_EXTENT / 2.0f;
  const float extent[6] = {half, -half, half, -half, half, -half};
  std::memcpy(blob.bbox, extent, sizeof extent);
  std::memcpy(blob.name, "BLOB000", 8);
  mat_identity(blob.matrix);
  object_compute_bbox(blob);
}

}  // namespace

bool blob_init() {
  for (uint32_t n = 0; n < BLOB_TABLE_ENTRIES; ++n) blob_triangle_table[n] = BLOB_TRIANGLE_BYTES[n];
  const float cell = GRID_EXTENT / static_cast<float>(GRID_CELLS);
  grid_step = Vec3{cell, -cell, cell};
  grid_origin = Vec3{-GRID_EXTENT / 2.0f, GRID_EXTENT / 2.0f, -GRID_EXTENT / 2.0f};
  for (BlobBall& b : blob_balls) b.strength = BLOB_STRENGTH;

  field = static_cast<float*>(mem_alloc(BLOB_FIELD_POINTS * sizeof(float)));
  if (!field) return false;
  Vertex*** caches[5] = {&lower_x, &lower_y, &upper_x, &upper_y, &between_z};
  for (Vertex*** cache : caches) {
    *cache = static_cast<Vertex**>(mem_alloc_zeroed(CACHE_BYTES));
    if (!*cache) return false;
  }
  // Cleared, so fields the mesher never writes (texture coordinates) are 0.
  vertex_pool = static_cast<Vertex*>(mem_alloc_zeroed(BLOB_MAX_VERTICES * sizeof(Vertex)));
  if (!vertex_pool) return false;
  face_pool = static_cast<Face*>(mem_alloc_zeroed(BLOB_MAX_FACES * sizeof(Face)));
  if (!face_pool) return false;
  vertex_count = 0;
  face_count = 0;
  return true;
}

void blob_release() {
  mem_release(field);
  mem_release(lower_x);
  mem_release(lower_y);
  mem_release(upper_x);
  mem_release(upper_y);
  mem_release(between_z);
  mem_release(vertex_pool);
  mem_release(face_pool);
  blob = Object{};
  vertex_count = 0;
  face_count = 0;
}

void blob_move_balls() {
  const double t = scene_time;
  for (uint32_t b = 0; b < BLOB_BALL_COUNT; ++b) {
    float c[3];
    for (uint32_t axis = 0; axis < 3; ++axis) {
      const Wave& w = MOTION[b][axis];
      c[axis] = static_cast<float>(MOTION_AMPLITUDE * std::sin(w.rate * t + w.phase));
    }
    blob_balls[b].centre = Vec3{c[0], c[1], c[2]};
  }
}

void blob_sample_field() {
  // Squared distances per ball and axis, so that each sample adds three
  // precomputed terms in the order x, y, z (the same sums as computing them
  // per sample).
  double dxx[BLOB_BALL_COUNT][N], dyy[BLOB_BALL_COUNT][N], dzz[BLOB_BALL_COUNT][N];
  for (uint32_t b = 0; b < BLOB_BALL_COUNT; ++b) {
    const Vec3& c = blob_balls[b].centre;
    float x = grid_origin.x, y = grid_origin.y, z = grid_origin.z;
    for (uint32_t n = 0; n < N; ++n, x += grid_step.x, y += grid_step.y, z += grid_step.z) {
      const double dx = static_cast<double>(x) - c.x;
      const double dy = static_cast<double>(y) - c.y;
      const double dz = static_cast<double>(z) - c.z;
      dxx[b][n] = dx * dx;
      dyy[b][n] = dy * dy;
      dzz[b][n] = dz * dz;
    }
  }
  float* f = field;
  for (uint32_t k = 0; k < N; ++k) {
    for (uint32_t j = 0; j < N; ++j) {
      for (uint32_t i = 0; i < N; ++i) {
        float sum = -BLOB_THRESHOLD;
        for (uint32_t b = 0; b < BLOB_BALL_COUNT; ++b) {
          const float d2 = static_cast<float>(dxx[b][i] + dyy[b][j] + dzz[b][k]);
          sum += blob_balls[b].strength * fast_rsqrt(d2);
        }
        // A zero of either sign counts as inside.
        *f++ = sum == 0.0f ? 0.0f : sum;
      }
    }
  }
}

void blob_mesh_field() {
  vertex_count = 0;
  face_count = 0;
  float z = grid_origin.z;
  slice_edge_passes(0, z, lower_x, lower_y);
  for (uint32_t k = 0; k + 1 < N; ++k) {
    const float z_next = z + grid_step.z;
    z_edge_pass(k, z);
    slice_edge_passes(k + 1, z_next, upper_x, upper_y);
    cube_pass(k);
    Vertex** t = lower_x;
    lower_x = upper_x;
    upper_x = t;
    t = lower_y;
    lower_y = upper_y;
    upper_y = t;
    z = z_next;
  }
  finish_object();
}

void blob_build() {
  blob_sample_field();
  blob_mesh_field();
}

float* blob_field() { return field; }

Object* blob_object() { return &blob; }
