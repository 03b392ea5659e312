// The blob mesher. Invariants of a build:
//  - every crossed grid edge gets at most one vertex, made by the edge pass
//    of its slice (or between its two slices) before any cube reads it; the
//    caches hold the references of the two slices of the current layer, and
//    are written and read only at crossed edges (elsewhere they hold stale
//    references, which a cube replaces by null);
//  - the passes visit only crossed edges and cubes with both signs, found
//    from the rows' sign bits, in the order a walk over every edge and cube
//    meets them;
//  - vertices and faces fill their pools from the start, in the order the
//    passes meet them, and are linked in pool order;
//  - beyond the vertex pool an edge gets no vertex and a cube that needs
//    it reports itself on the console and loses its remaining triangles;
//    beyond the face pool triangles are dropped without a word;
//  - grid coordinates come from per-axis tables, each point's computed
//    once from its index, so a finer grid's points that the coarser one
//    has lie exactly where the coarser one puts them;
//  - on a finer grid, a point whose every coarse cell lies where the balls
//    cannot reach (the field's bound there is below zero) holds
//    -BLOB_THRESHOLD instead of its sample: outside either way, and never
//    the end of a crossed edge, so the mesh is the fully sampled field's.
#include "scene/blob.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "display/frame_clock.h"
#include "driver/files.h"
#include "driver/packed.h"
#include "extender/extender.h"
#include "scene/blob_sse2.h"
#include "scene/scene_load.h"

int32_t blob_triangle_table[BLOB_TABLE_ENTRIES];

BlobBall blob_balls[BLOB_BALL_COUNT] = {
    {BLOB_STRENGTH, {0.0f, 0.0f, 0.0f}},
    {BLOB_STRENGTH, {0.0f, 0.0f, 0.0f}},
    {BLOB_STRENGTH, {0.0f, 0.0f, 0.0f}},
};

namespace {

constexpr float GRID_EXTENT = 50.0f;
constexpr uint32_t GRID_CELLS = 20;
constexpr uint32_t MAX_POINTS = (BLOB_GRID_POINTS - 1) * BLOB_MAX_FINENESS + 1;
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
uint32_t grid_fineness = 1;
uint32_t N = BLOB_GRID_POINTS;  // points a side
uint32_t slice_points = BLOB_SLICE_POINTS;
uint32_t max_vertices = BLOB_MAX_VERTICES;
uint32_t max_faces = BLOB_MAX_FACES;
float grid_x[MAX_POINTS], grid_y[MAX_POINTS], grid_z[MAX_POINTS];

// The coarse cells (those of fineness 1) each point lies in, along an axis:
// one inside a cell, two on a boundary, NO_CELL for none.
constexpr uint32_t COARSE_CELLS = BLOB_GRID_POINTS - 1;
constexpr uint32_t NO_CELL = COARSE_CELLS;
uint8_t cell_below[MAX_POINTS], cell_above[MAX_POINTS];
// Cells where the field may reach zero: bit i of [k][j] for cell (i, j, k);
// NO_CELL entries and bits clear.
uint32_t reachable[COARSE_CELLS + 1][COARSE_CELLS + 1];

// Sign bits of a slice: bit i of row j set where sample (i, j) is outside.
constexpr uint32_t ROW_WORDS = (MAX_POINTS + 63) / 64;
struct Row {
  uint64_t w[ROW_WORDS];
};
Row slice_signs[2][MAX_POINTS];  // the current layer's lower and upper slice
Row* lower_signs = slice_signs[0];
Row* upper_signs = slice_signs[1];
Row first_bits;  // i < N - 1: the points that start an x-edge or a cube
// Per cube code (bit c: corner c outside), the edges whose corners differ.
uint16_t crossed_edges[256];

float* field = nullptr;
// Vertex references per slice position j * N + i: the x-edges and y-edges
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

bool outside(float f) { return std::signbit(f); }

Row row_xor(const Row& a, const Row& b) {
  Row r;
  for (uint32_t w = 0; w < ROW_WORDS; ++w) r.w[w] = a.w[w] ^ b.w[w];
  return r;
}
Row row_or(const Row& a, const Row& b) {
  Row r;
  for (uint32_t w = 0; w < ROW_WORDS; ++w) r.w[w] = a.w[w] | b.w[w];
  return r;
}
Row row_and(const Row& a, const Row& b) {
  Row r;
  for (uint32_t w = 0; w < ROW_WORDS; ++w) r.w[w] = a.w[w] & b.w[w];
  return r;
}
// Bit i + 1 moved to bit i.
Row row_next(const Row& a) {
  Row r;
  for (uint32_t w = 0; w < ROW_WORDS; ++w)
    r.w[w] = a.w[w] >> 1 | (w + 1 < ROW_WORDS ? a.w[w + 1] << 63 : 0);
  return r;
}
// Calls visit(i) for every set bit, lowest first.
template <typename Visit>
void each_bit(const Row& r, Visit visit) {
  for (uint32_t w = 0; w < ROW_WORDS; ++w) {
    for (uint64_t bits = r.w[w]; bits != 0; bits &= bits - 1)
      visit(w * 64 + static_cast<uint32_t>(std::countr_zero(bits)));
  }
}

void sign_rows(uint32_t k, Row* rows) {
  const float* f = field + k * slice_points;
  for (uint32_t j = 0; j < N; ++j, f += N) {
    if constexpr (CORE_PACKED) {
      blob_sign_bits_sse2(f, N, rows[j].w, ROW_WORDS);
      continue;
    }
    for (uint32_t w = 0; w < ROW_WORDS; ++w) {
      // The sign bits shifted in from the word's last point down.
      const uint32_t begin = w * 64, end = N < begin + 64 ? N : begin + 64;
      uint64_t bits = 0;
      for (uint32_t i = end; i > begin; --i) {
        uint32_t pattern;
        std::memcpy(&pattern, &f[i - 1], 4);
        bits = bits << 1 | pattern >> 31;
      }
      rows[j].w[w] = bits;
    }
  }
}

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
  if (vertex_count == max_vertices) return nullptr;
  Vertex* v = &vertex_pool[vertex_count++];
  v->next = vertex_count < max_vertices ? &vertex_pool[vertex_count] : nullptr;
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

const float* slice_of(uint32_t k) { return field + k * slice_points; }

// y-edges (i, j)-(i, j+1) and x-edges (i, j)-(i+1, j) of slice k, whose
// sign rows are `signs`.
void slice_edge_passes(uint32_t k, const Row* signs, Vertex** x_cache, Vertex** y_cache) {
  const float* f = slice_of(k);
  const float z = grid_z[k];
  for (uint32_t j = 0; j + 1 < N; ++j) {
    each_bit(row_xor(signs[j], signs[j + 1]), [&](uint32_t i) {
      const uint32_t n = j * N + i;
      y_cache[n] = edge_vertex(Vec3{grid_x[i], grid_y[j], z}, 1, f[n], f[n + N]);
    });
  }
  for (uint32_t j = 0; j < N; ++j) {
    each_bit(row_and(row_xor(signs[j], row_next(signs[j])), first_bits), [&](uint32_t i) {
      const uint32_t n = j * N + i;
      x_cache[n] = edge_vertex(Vec3{grid_x[i], grid_y[j], z}, 0, f[n], f[n + 1]);
    });
  }
}

// z-edges from slice k to slice k + 1.
void z_edge_pass(uint32_t k) {
  const float* f0 = slice_of(k);
  const float* f1 = slice_of(k + 1);
  const float z = grid_z[k];
  for (uint32_t j = 0; j < N; ++j) {
    each_bit(row_xor(lower_signs[j], upper_signs[j]), [&](uint32_t i) {
      const uint32_t n = j * N + i;
      between_z[n] = edge_vertex(Vec3{grid_x[i], grid_y[j], z}, 2, f0[n], f1[n]);
    });
  }
}

void emit_face(Vertex* a, Vertex* b, Vertex* c) {
  if (face_count == max_faces) return;
  Face* face = &face_pool[face_count++];
  face->next = face_count < max_faces ? &face_pool[face_count] : nullptr;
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
    // Cube i has both signs where its corners in row j of the lower slice
    // differ among themselves or from those of the three other rows.
    const Row& signs = lower_signs[j];
    const Row e = row_or(row_or(row_xor(signs, lower_signs[j + 1]), row_xor(signs, upper_signs[j])),
                         row_xor(signs, upper_signs[j + 1]));
    const Row mixed =
        row_and(row_or(row_or(e, row_next(e)), row_xor(signs, row_next(signs))), first_bits);
    each_bit(mixed, [&](uint32_t i) {
      const uint32_t n = j * N + i;
      const uint32_t code = (outside(f0[n]) ? 0x01u : 0u) | (outside(f0[n + 1]) ? 0x02u : 0u) |
                            (outside(f0[n + N + 1]) ? 0x04u : 0u) |
                            (outside(f0[n + N]) ? 0x08u : 0u) | (outside(f1[n]) ? 0x10u : 0u) |
                            (outside(f1[n + 1]) ? 0x20u : 0u) |
                            (outside(f1[n + N + 1]) ? 0x40u : 0u) |
                            (outside(f1[n + N]) ? 0x80u : 0u);
      Vertex* const cached[12] = {lower_x[n],   lower_y[n + 1],    lower_x[n + N],
                                  lower_y[n],   upper_x[n],        upper_y[n + 1],
                                  upper_x[n + N], upper_y[n],      between_z[n],
                                  between_z[n + 1], between_z[n + N], between_z[n + N + 1]};
      const uint32_t crossed = crossed_edges[code];
      for (uint32_t edge = 0; edge < 12; ++edge)
        edges[edge] = (crossed >> edge & 1u) ? cached[edge] : nullptr;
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
    });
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

// Marks the coarse cells where the field may be zero or more: the sum of
// every ball's strength over its nearest distance to the cell bounds the
// field there, and a margin of 1 % covers fast_rsqrt's error and the float
// sums many times over.
void find_reachable_cells() {
  constexpr double MARGIN = 0.99;
  for (uint32_t k = 0; k <= COARSE_CELLS; ++k)
    for (uint32_t j = 0; j <= COARSE_CELLS; ++j) reachable[k][j] = 0;
  // Per ball and axis, the squared distance from the centre to each cell.
  double near[BLOB_BALL_COUNT][3][COARSE_CELLS];
  const float* axes[3] = {grid_x, grid_y, grid_z};
  for (uint32_t b = 0; b < BLOB_BALL_COUNT; ++b) {
    const float c[3] = {blob_balls[b].centre.x, blob_balls[b].centre.y, blob_balls[b].centre.z};
    for (uint32_t a = 0; a < 3; ++a) {
      for (uint32_t cell = 0; cell < COARSE_CELLS; ++cell) {
        const double e0 = axes[a][cell * grid_fineness], e1 = axes[a][(cell + 1) * grid_fineness];
        const double lo = e0 < e1 ? e0 : e1, hi = e0 < e1 ? e1 : e0;
        const double d = c[a] < lo ? lo - c[a] : c[a] > hi ? c[a] - hi : 0.0;
        near[b][a][cell] = d * d;
      }
    }
  }
  // Most cells are decided without a square root: far from every ball the
  // bound is below (S / sqrt(nearest))^2 < limit^2, next to one ball its own
  // term alone is above; both tests keep a relative margin of 1e-6, far
  // beyond the rounding of the sum, so they agree with it.
  const double limit = BLOB_THRESHOLD * MARGIN;
  double strength[BLOB_BALL_COUNT], total = 0.0;
  for (uint32_t b = 0; b < BLOB_BALL_COUNT; ++b) {
    strength[b] = std::fabs(blob_balls[b].strength);
    total += strength[b];
  }
  const double surely_below = limit * limit * (1.0 - 1e-6), surely_above = limit * limit * (1.0 + 1e-6);
  for (uint32_t k = 0; k < COARSE_CELLS; ++k)
    for (uint32_t j = 0; j < COARSE_CELLS; ++j)
      for (uint32_t i = 0; i < COARSE_CELLS; ++i) {
        double d2[BLOB_BALL_COUNT];
        double nearest = 1e300;
        bool above = false;
        for (uint32_t b = 0; b < BLOB_BALL_COUNT; ++b) {
          d2[b] = near[b][0][i] + near[b][1][j] + near[b][2][k];
          nearest = d2[b] < nearest ? d2[b] : nearest;
          above = above || strength[b] * strength[b] >= surely_above * d2[b];
        }
        if (nearest > 0.0 && !above && total * total < surely_below * nearest) continue;
        double bound = 0.0;
        if (!above) {
          for (uint32_t b = 0; b < BLOB_BALL_COUNT; ++b)
            bound += d2[b] > 0.0 ? strength[b] / std::sqrt(d2[b]) : 1e30;
        }
        if (above || bound >= limit) reachable[k][j] |= 1u << i;
      }
}

}  // namespace

bool blob_init(uint32_t fineness) {
  const uint32_t n = fineness < 1 ? 1 : fineness > BLOB_MAX_FINENESS ? BLOB_MAX_FINENESS : fineness;
  for (uint32_t e = 0; e < BLOB_TABLE_ENTRIES; ++e) blob_triangle_table[e] = BLOB_TRIANGLE_BYTES[e];
  const float cell = GRID_EXTENT / static_cast<float>(GRID_CELLS * n);
  grid_step = Vec3{cell, -cell, cell};
  grid_origin = Vec3{-GRID_EXTENT / 2.0f, GRID_EXTENT / 2.0f, -GRID_EXTENT / 2.0f};
  grid_fineness = n;
  N = (BLOB_GRID_POINTS - 1) * n + 1;
  slice_points = N * N;
  max_vertices = BLOB_MAX_VERTICES * n * n;
  max_faces = BLOB_MAX_FACES * n * n;
  // Point p is p / n coarse cells from the origin: exact at fineness 1, 2
  // and 4, and a coarse point's own value at 3.
  const double coarse = GRID_EXTENT / GRID_CELLS;
  for (uint32_t p = 0; p < N; ++p) {
    const double d = coarse * p / n;
    grid_x[p] = static_cast<float>(grid_origin.x + d);
    grid_y[p] = static_cast<float>(grid_origin.y - d);
    grid_z[p] = static_cast<float>(grid_origin.z + d);
    cell_above[p] = static_cast<uint8_t>(p / n < COARSE_CELLS ? p / n : NO_CELL);
    cell_below[p] = static_cast<uint8_t>(p % n == 0 && p > 0 ? p / n - 1 : NO_CELL);
  }
  first_bits = Row{};
  for (uint32_t i = 0; i + 1 < N; ++i) first_bits.w[i / 64] |= uint64_t{1} << (i % 64);
  // Corners each edge joins, as in the header's numbering.
  constexpr uint8_t EDGE_CORNERS[12][2] = {{0, 1}, {1, 2}, {3, 2}, {0, 3}, {4, 5}, {5, 6},
                                           {7, 6}, {4, 7}, {0, 4}, {1, 5}, {3, 7}, {2, 6}};
  for (uint32_t code = 0; code < 256; ++code) {
    uint16_t crossed = 0;
    for (uint32_t edge = 0; edge < 12; ++edge) {
      if ((code >> EDGE_CORNERS[edge][0] & 1u) != (code >> EDGE_CORNERS[edge][1] & 1u))
        crossed = static_cast<uint16_t>(crossed | 1u << edge);
    }
    crossed_edges[code] = crossed;
  }
  for (BlobBall& b : blob_balls) b.strength = BLOB_STRENGTH;

  field = static_cast<float*>(mem_alloc(slice_points * N * sizeof(float)));
  if (!field) return false;
  Vertex*** caches[5] = {&lower_x, &lower_y, &upper_x, &upper_y, &between_z};
  for (Vertex*** cache : caches) {
    *cache = static_cast<Vertex**>(mem_alloc_zeroed(slice_points * sizeof(Vertex*)));
    if (!*cache) return false;
  }
  // Cleared, so fields the mesher never writes (texture coordinates) are 0.
  vertex_pool = static_cast<Vertex*>(mem_alloc_zeroed(max_vertices * sizeof(Vertex)));
  if (!vertex_pool) return false;
  face_pool = static_cast<Face*>(mem_alloc_zeroed(max_faces * sizeof(Face)));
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
  double dxx[BLOB_BALL_COUNT][MAX_POINTS], dyy[BLOB_BALL_COUNT][MAX_POINTS],
      dzz[BLOB_BALL_COUNT][MAX_POINTS];
  for (uint32_t b = 0; b < BLOB_BALL_COUNT; ++b) {
    const Vec3& c = blob_balls[b].centre;
    for (uint32_t n = 0; n < N; ++n) {
      const double dx = static_cast<double>(grid_x[n]) - c.x;
      const double dy = static_cast<double>(grid_y[n]) - c.y;
      const double dz = static_cast<double>(grid_z[n]) - c.z;
      dxx[b][n] = dx * dx;
      dyy[b][n] = dy * dy;
      dzz[b][n] = dz * dz;
    }
  }
  // Finer grids sample only the points of cells the balls may reach.
  const bool skip = grid_fineness > 1;
  if (skip) find_reachable_cells();
  // A point is sampled when a cell it lies in is wanted: bit c of `cells`
  // for cell c along the row; the NO_CELL bit only when every point is.
  auto sampled = [](uint32_t cells, uint32_t i) { return ((cells >> cell_below[i] | cells >> cell_above[i]) & 1u) != 0; };
  float* f = field;
  for (uint32_t k = 0; k < N; ++k) {
    for (uint32_t j = 0; j < N; ++j, f += N) {
      // Points [from, to) of the row lie in a wanted cell or between two.
      uint32_t from = 0, to = N, cells = ~0u;
      if (skip) {
        cells = reachable[cell_below[k]][cell_below[j]] | reachable[cell_below[k]][cell_above[j]] |
                reachable[cell_above[k]][cell_below[j]] | reachable[cell_above[k]][cell_above[j]];
        from = cells == 0 ? 0 : static_cast<uint32_t>(std::countr_zero(cells)) * grid_fineness;
        to = cells == 0 ? 0 : static_cast<uint32_t>(32 - std::countl_zero(cells)) * grid_fineness + 1;
        for (uint32_t i = 0; i < from; ++i) f[i] = -BLOB_THRESHOLD;
        for (uint32_t i = to; i < N; ++i) f[i] = -BLOB_THRESHOLD;
      }
      uint32_t i = from;
      if constexpr (CORE_PACKED) {
        // Every point of the run, then those of no wanted cell put back.
        const double yy[BLOB_BALL_COUNT] = {dyy[0][j], dyy[1][j], dyy[2][j]};
        const double zz[BLOB_BALL_COUNT] = {dzz[0][k], dzz[1][k], dzz[2][k]};
        const double* const xx[BLOB_BALL_COUNT] = {dxx[0], dxx[1], dxx[2]};
        const float strength[BLOB_BALL_COUNT] = {blob_balls[0].strength, blob_balls[1].strength,
                                                 blob_balls[2].strength};
        i = blob_sample_row_sse2(f, from, to, xx, yy, zz, strength, BLOB_BALL_COUNT, BLOB_THRESHOLD,
                                 math_rsqrt_table);
        for (uint32_t n = from; n < i; ++n)
          if (!sampled(cells, n)) f[n] = -BLOB_THRESHOLD;
      }
      for (; i < to; ++i) {
        if (!sampled(cells, i)) {
          f[i] = -BLOB_THRESHOLD;
          continue;
        }
        float sum = -BLOB_THRESHOLD;
        for (uint32_t b = 0; b < BLOB_BALL_COUNT; ++b) {
          const float d2 = static_cast<float>(dxx[b][i] + dyy[b][j] + dzz[b][k]);
          sum += blob_balls[b].strength * fast_rsqrt(d2);
        }
        // A zero of either sign counts as inside.
        f[i] = sum == 0.0f ? 0.0f : sum;
      }
    }
  }
}

void blob_mesh_field() {
  vertex_count = 0;
  face_count = 0;
  sign_rows(0, lower_signs);
  slice_edge_passes(0, lower_signs, lower_x, lower_y);
  for (uint32_t k = 0; k + 1 < N; ++k) {
    sign_rows(k + 1, upper_signs);
    z_edge_pass(k);
    slice_edge_passes(k + 1, upper_signs, upper_x, upper_y);
    cube_pass(k);
    Row* s = lower_signs;
    lower_signs = upper_signs;
    upper_signs = s;
    Vertex** t = lower_x;
    lower_x = upper_x;
    upper_x = t;
    t = lower_y;
    lower_y = upper_y;
    upper_y = t;
  }
  finish_object();
}

void blob_build() {
  blob_sample_field();
  blob_mesh_field();
}

float* blob_field() { return field; }

uint32_t blob_grid_points() { return N; }
uint32_t blob_max_vertices() { return max_vertices; }
uint32_t blob_max_faces() { return max_faces; }

Object* blob_object() { return &blob; }
