#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "blob_fixture.h"
#include "display/frame_clock.h"
#include "extender/extender.h"

namespace blobtest {
namespace {

double dot(const Vec3& a, const Vec3& b) {
  return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y +
         static_cast<double>(a.z) * b.z;
}
double length(const Vec3& v) { return std::sqrt(dot(v, v)); }

std::vector<const Vertex*> vertex_list(const Object& o) {
  std::vector<const Vertex*> out;
  for (const Vertex* v = o.vertices; v && out.size() <= blob_max_vertices(); v = v->next)
    out.push_back(v);
  return out;
}
std::vector<const Face*> face_list(const Object& o) {
  std::vector<const Face*> out;
  for (const Face* f = o.faces; f && out.size() <= blob_max_faces(); f = f->next) out.push_back(f);
  return out;
}

// The show's balls at scene time t, and the built mesh.
const Object& build_at(float t) {
  scene_time = t;
  blob_move_balls();
  blob_build();
  return *blob_object();
}

TEST_F(Blob, BallsFollowTheirWaves) {
  struct Case {
    float time;
    Vec3 expected[3];
  } cases[] = {
      {0.0f, {{0, 0, 0}, {10.939123f, 11.820867f, -10.939123f}, {1.834560f, 0, -11.820867f}}},
      {2345.0f,
       {{12.273762f, -12.918629f, -5.628547f},
        {6.819525f, -12.726962f, 3.026474f},
        {12.584405f, 12.273762f, 10.860686f}}},
  };
  for (const Case& c : cases) {
    scene_time = c.time;
    blob_move_balls();
    for (int b = 0; b < 3; ++b) {
      EXPECT_NEAR(blob_balls[b].centre.x, c.expected[b].x, 1e-4) << c.time << " ball " << b;
      EXPECT_NEAR(blob_balls[b].centre.y, c.expected[b].y, 1e-4) << c.time << " ball " << b;
      EXPECT_NEAR(blob_balls[b].centre.z, c.expected[b].z, 1e-4) << c.time << " ball " << b;
      EXPECT_EQ(blob_balls[b].strength, 8.0f);
    }
  }
}

// Every sample is -1.9 plus 8 fast_rsqrt(r^2) per ball, stored k, j, i with
// y falling as j grows.
float sample_at(uint32_t i, uint32_t j, uint32_t k) {
  float sum = -1.9f;
  for (const BlobBall& b : blob_balls) {
    const double dx = static_cast<double>(grid_x(i)) - b.centre.x, dy = static_cast<double>(grid_y(j)) - b.centre.y,
                 dz = static_cast<double>(grid_z(k)) - b.centre.z;
    sum += 8.0f * fast_rsqrt(static_cast<float>(dx * dx + dy * dy + dz * dz));
  }
  return sum;
}

TEST_F(Blob, FieldSamplesTheGridSliceByRowByPoint) {
  place_balls({3.0f, -4.0f, 5.0f}, {-10.0f, 7.5f, 0.0f}, {20.0f, 20.0f, -20.0f});
  blob_sample_field();
  const float* f = blob_field();
  for (uint32_t k = 0; k < BLOB_GRID_POINTS; ++k)
    for (uint32_t j = 0; j < BLOB_GRID_POINTS; ++j)
      for (uint32_t i = 0; i < BLOB_GRID_POINTS; ++i)
        ASSERT_EQ(f[field_index(i, j, k)], sample_at(i, j, k)) << i << "," << j << "," << k;
}

TEST_F(Blob, BallsFarOutsideGiveNoMeshAndTheGridExtent) {
  place_balls({1000, 1000, 1000}, {-1000, 1000, 1000}, {1000, -1000, -1000});
  blob_build();
  const Object& o = *blob_object();
  EXPECT_EQ(o.vertex_count, 0u);
  EXPECT_EQ(o.face_count, 0u);
  EXPECT_EQ(o.vertices, nullptr);
  EXPECT_EQ(o.faces, nullptr);
  const float extent[6] = {25, -25, 25, -25, 25, -25};
  for (int n = 0; n < 6; ++n) EXPECT_EQ(o.bbox[n], extent[n]) << n;
  EXPECT_STREQ(o.name, "BLOB000");
  EXPECT_EQ(o.node, nullptr);
  EXPECT_EQ(o.next, nullptr);
  for (int n = 0; n < 16; ++n) EXPECT_EQ(o.matrix.m[n], n % 5 == 0 ? 1.0f : 0.0f) << n;
}

// All three at the origin: the sphere 24 / r = 1.9. Linear interpolation
// along a 2.5 step of 24/r - 1.9 misses the radius by well under 0.1.
TEST_F(Blob, ThreeBallsAtTheOriginMakeASphereWithRadialNormals) {
  place_balls({0, 0, 0}, {0, 0, 0}, {0, 0, 0});
  blob_build();
  const Object& o = *blob_object();
  ASSERT_GT(o.vertex_count, 100u);
  const double radius = 24.0 / 1.9;
  for (const Vertex* v : vertex_list(o)) {
    const double r = length(v->position);
    EXPECT_NEAR(r, radius, 0.1);
    EXPECT_NEAR(length(v->normal), 127.0, 0.05);
    EXPECT_GT(dot(v->normal, v->position) / (r * length(v->normal)), 0.9999);
  }
  EXPECT_NEAR(o.bbox[0], radius, 0.1);
  EXPECT_NEAR(o.bbox[1], -radius, 0.1);
}

// One outside sample at (i, j, k) = (6, 7, 8) in a field of 3.0: six
// vertices around it a quarter step away (t = 1 / (3 + 1)), made in the
// order of the passes.
TEST_F(Blob, LoneOutsidePointIsWrappedAQuarterStepAway) {
  place_balls({0, 0, 0}, {0, 0, 0}, {0, 0, 0});
  fill_field(3.0f);
  blob_field()[field_index(6, 7, 8)] = -1.0f;
  blob_mesh_field();
  const Object& o = *blob_object();
  const Vec3 p{grid_x(6), grid_y(7), grid_z(8)};
  const Vec3 expected[6] = {
      {p.x, p.y, p.z - 0.625f},  // z-edge from slice 7
      {p.x, p.y + 0.625f, p.z},  // y-edge from row 6: 0.75 of a step down
      {p.x, p.y - 0.625f, p.z},  // y-edge to row 8: a quarter step down
      {p.x - 0.625f, p.y, p.z},  // x-edges
      {p.x + 0.625f, p.y, p.z},
      {p.x, p.y, p.z + 0.625f},  // z-edge to slice 9
  };
  const std::vector<const Vertex*> vs = vertex_list(o);
  ASSERT_EQ(vs.size(), 6u);
  ASSERT_EQ(o.vertex_count, 6u);
  for (int n = 0; n < 6; ++n) {
    EXPECT_EQ(vs[n]->position.x, expected[n].x) << n;
    EXPECT_EQ(vs[n]->position.y, expected[n].y) << n;
    EXPECT_EQ(vs[n]->position.z, expected[n].z) << n;
  }
  EXPECT_EQ(o.face_count, 8u);
  // The last cube met is the one whose corner 0 is the point: code 1, so
  // row 254, one triangle on edges 0, 8, 3.
  const std::vector<const Face*> fs = face_list(o);
  ASSERT_EQ(fs.size(), 8u);
  EXPECT_EQ(fs[7]->verts[0], vs[4]);
  EXPECT_EQ(fs[7]->verts[1], vs[5]);
  EXPECT_EQ(fs[7]->verts[2], vs[2]);
}

// The sign bit decides: a zero counts as inside, the smallest negative as
// outside.
TEST_F(Blob, ZeroIsInside) {
  struct Case {
    float value;
    uint32_t vertices, faces;
  } cases[] = {{0.0f, 0, 0}, {-1e-30f, 6, 8}, {1e-30f, 0, 0}};
  for (const Case& c : cases) {
    fill_field(3.0f);
    blob_field()[field_index(10, 10, 10)] = c.value;
    blob_mesh_field();
    EXPECT_EQ(blob_object()->vertex_count, c.vertices) << c.value;
    EXPECT_EQ(blob_object()->face_count, c.faces) << c.value;
  }
}

// Horizontal sheets: samples of even rows j inside, odd rows outside, for
// rows below `last_row`; everything from there on outside. Every y-edge
// between two such rows is crossed, no x- or z-edge is.
void sheets(uint32_t last_row) {
  for (uint32_t k = 0; k < BLOB_GRID_POINTS; ++k)
    for (uint32_t j = 0; j < BLOB_GRID_POINTS; ++j)
      for (uint32_t i = 0; i < BLOB_GRID_POINTS; ++i)
        blob_field()[field_index(i, j, k)] = (j < last_row && j % 2 == 0) ? 1.0f : -1.0f;
}

std::string hex32(uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "0%08xh", v);
  return s;
}

// 20 x 19 crossed y-edges per slice: 3,600 vertices and 9 x 19 x 19 x 2
// = 6,498 triangles wanted; the faces stop at 4,096 without a word.
TEST_F(Blob, FacesBeyondThePoolAreDroppedSilently) {
  place_balls({0, 0, 0}, {0, 0, 0}, {0, 0, 0});
  sheets(10);
  capture_console();
  blob_mesh_field();
  const Object& o = *blob_object();
  EXPECT_EQ(o.vertex_count, 3600u);
  EXPECT_EQ(o.face_count, BLOB_MAX_FACES);
  EXPECT_EQ(face_list(o).size(), BLOB_MAX_FACES);  // the last one ends the list
  EXPECT_EQ(console_, "");
}

// Sheets through the whole grid want 380 vertices per slice. The pool ends
// in slice 10 after row 13 and 16 columns of row 14, so cube (15, 14) of
// layer 9 is the first to miss a vertex (edge 5), and every cube from there
// on reports itself: 4 + 4 x 19 in layer 9, 9 x 361 in layers 10 to 18.
TEST_F(Blob, CubesMissingAVertexReportThemselves) {
  place_balls({0, 0, 0}, {0, 0, 0}, {0, 0, 0});
  sheets(BLOB_GRID_POINTS);
  capture_console();
  blob_mesh_field();
  const Object& o = *blob_object();
  EXPECT_EQ(o.vertex_count, BLOB_MAX_VERTICES);
  EXPECT_EQ(vertex_list(o).size(), BLOB_MAX_VERTICES);
  EXPECT_EQ(o.face_count, BLOB_MAX_FACES);

  // Row 255 - 0xcc (corners 2, 3, 6, 7 outside); references are the
  // vertices' pool positions counted from 1, none as 0.
  const uint32_t refs[12] = {0, 3420 + 280 + 16 + 1, 0, 3420 + 280 + 15 + 1, 0, 0,
                             0, 3800 + 280 + 15 + 1, 0, 0, 0, 0};
  std::string first = hex32(0x33) + "\r\n";
  for (uint32_t r : refs) first += hex32(r);
  first += "\r\n";
  ASSERT_GE(console_.size(), first.size());
  EXPECT_EQ(console_.substr(0, first.size()), first);
  size_t lines = 0;
  for (size_t p = console_.find("\r\n"); p != std::string::npos; p = console_.find("\r\n", p + 2))
    ++lines;
  EXPECT_EQ(lines, 2u * (4 + 4 * 19 + 9 * 361));
}

// A plain per-cube mesher: every cube computes its own cut points. The
// mesher must give the same faces in the same order, with one shared vertex
// per grid edge.
void expect_same_as_per_cube_mesher(const Object& o) {
  const float* field = blob_field();
  const std::vector<const Face*> faces = face_list(o);
  std::map<std::array<uint32_t, 4>, const Vertex*> vertex_of_edge;
  std::set<const Vertex*> seen;
  size_t next = 0;
  const uint32_t points = blob_grid_points();
  const double step = grid_step();
  for (uint32_t k = 0; k + 1 < points; ++k)
    for (uint32_t j = 0; j + 1 < points; ++j)
      for (uint32_t i = 0; i + 1 < points; ++i) {
        uint32_t inside = 0;
        for (int c = 0; c < 8; ++c) {
          const float f = field[field_index(i + CORNER[c][0], j + CORNER[c][1], k + CORNER[c][2])];
          if (!std::signbit(f)) inside |= 1u << c;
        }
        const int32_t* e = &blob_triangle_table[inside * BLOB_TABLE_ROW_ENTRIES];
        for (; *e != BLOB_TABLE_END; ++e) {
          const int* a = CORNER[EDGE[*e / 4][0]];
          const int* b = CORNER[EDGE[*e / 4][1]];
          const uint32_t pi = i + a[0], pj = j + a[1], pk = k + a[2];
          const uint32_t axis = b[0] != a[0] ? 0 : b[1] != a[1] ? 1 : 2;
          const float f0 = field[field_index(pi, pj, pk)];
          const float f1 = field[field_index(i + b[0], j + b[1], k + b[2])];
          const double t = -static_cast<double>(f0) / (static_cast<double>(f1) - f0);
          Vec3 p{grid_x(pi), grid_y(pj), grid_z(pk)};
          if (axis == 0) p.x = static_cast<float>(p.x + t * step);
          if (axis == 1) p.y = static_cast<float>(p.y - t * step);
          if (axis == 2) p.z = static_cast<float>(p.z + t * step);

          const size_t face = next / 3;
          const int corner = static_cast<int>(next % 3);
          ++next;
          ASSERT_LT(face, faces.size()) << "cube " << i << "," << j << "," << k;
          const Vertex* v = faces[face]->verts[corner];
          EXPECT_EQ(v->position.x, p.x) << "face " << face << " corner " << corner;
          EXPECT_EQ(v->position.y, p.y) << "face " << face << " corner " << corner;
          EXPECT_EQ(v->position.z, p.z) << "face " << face << " corner " << corner;
          const std::array<uint32_t, 4> id{axis, pi, pj, pk};
          auto [it, added] = vertex_of_edge.insert({id, v});
          if (added) {
            EXPECT_TRUE(seen.insert(v).second) << "two edges share vertex of face " << face;
          } else {
            EXPECT_EQ(it->second, v) << "edge met again gets another vertex, face " << face;
          }
        }
      }
  EXPECT_EQ(next, 3 * faces.size());
  EXPECT_EQ(seen.size(), o.vertex_count);
}

TEST_F(Blob, MeshMatchesAPerCubeMesher) {
  for (uint32_t n : {1u, 3u}) {
    refine(n);
    for (float t : {0.0f, 777.0f, 2345.0f, 5000.5f}) {
      SCOPED_TRACE(testing::Message() << "fineness " << n << ", time " << t);
      expect_same_as_per_cube_mesher(build_at(t));
    }
  }
}

// The negated field gradient at p, computed plainly.
Vec3 away_from_balls(const Vec3& p) {
  double g[3] = {0, 0, 0};
  for (const BlobBall& b : blob_balls) {
    const double d[3] = {p.x - static_cast<double>(b.centre.x), p.y - static_cast<double>(b.centre.y),
                         p.z - static_cast<double>(b.centre.z)};
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int a = 0; a < 3; ++a) g[a] += b.strength * d[a] / (r * r * r);
  }
  return Vec3{static_cast<float>(g[0]), static_cast<float>(g[1]), static_cast<float>(g[2])};
}

void expect_sound(const Object& o) {
  const std::vector<const Vertex*> vs = vertex_list(o);
  const std::vector<const Face*> fs = face_list(o);
  ASSERT_GT(o.vertex_count, 0u);
  ASSERT_EQ(vs.size(), o.vertex_count);
  ASSERT_EQ(fs.size(), o.face_count);
  EXPECT_LT(o.vertex_count, blob_max_vertices());
  EXPECT_LT(o.face_count, blob_max_faces());

  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
  for (const Vertex* v : vs) {
    EXPECT_EQ(v->flags, VF_ENVMAP);  // on some face, nothing else
    EXPECT_NEAR(length(v->normal), 127.0, 0.05);
    EXPECT_GT(dot(v->normal, away_from_balls(v->position)), 0.0);
    const float c[3] = {v->position.x, v->position.y, v->position.z};
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], c[a]);
      hi[a] = std::max(hi[a], c[a]);
    }
  }
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(o.bbox[2 * a], hi[a]);
    EXPECT_EQ(o.bbox[2 * a + 1], lo[a]);
  }

  std::map<std::pair<const Vertex*, const Vertex*>, int> directed;
  for (const Face* f : fs) {
    EXPECT_EQ(f->material, &material_table[MAT_BLACK_PLSTC]);
    EXPECT_EQ(f->flags, material_table[MAT_BLACK_PLSTC].face_flags);
    const Vertex* const* v = f->verts;
    ASSERT_TRUE(v[0] != v[1] && v[1] != v[2] && v[0] != v[2]);
    EXPECT_NEAR(length(f->normal), 127.0, 0.05);
    for (int n = 0; n < 3; ++n) ++directed[{v[n], v[(n + 1) % 3]}];
    // Away from the balls where the triangle lies. (Its corners' own normals
    // may disagree with it across a thin neck between two balls.)
    const Vec3 centre{(v[0]->position.x + v[1]->position.x + v[2]->position.x) / 3,
                      (v[0]->position.y + v[1]->position.y + v[2]->position.y) / 3,
                      (v[0]->position.z + v[1]->position.z + v[2]->position.z) / 3};
    EXPECT_GT(dot(f->normal, away_from_balls(centre)), 0.0);
  }
  // Closed and consistently wound: every edge is met once each way.
  for (const auto& [edge, count] : directed) {
    EXPECT_EQ(count, 1);
    auto back = directed.find({edge.second, edge.first});
    EXPECT_TRUE(back != directed.end() && back->second == 1);
  }
}

TEST_F(Blob, MeshIsSoundThroughoutTheShowsMotion) {
  for (float t = 0.0f; t <= 12000.0f; t += 60.0f) {
    SCOPED_TRACE(t);
    expect_sound(build_at(t));
    if (HasFailure()) break;
  }
  refine(BLOB_MAX_FINENESS);
  for (float t = 0.0f; t <= 12000.0f; t += 600.0f) {
    SCOPED_TRACE(testing::Message() << "finest, time " << t);
    expect_sound(build_at(t));
    if (HasFailure()) break;
  }
}

// A finer grid is the coarse one with n - 1 points put between neighbours:
// every coarse point is there with the value it has at fineness 1, unless it
// lies where no ball reaches, which holds -1.9 for its (negative) sample.
TEST_F(Blob, FinerGridHoldsTheCoarsePointsWithTheirValues) {
  place_balls({3.0f, -4.0f, 5.0f}, {-10.0f, 7.5f, 0.0f}, {12.0f, 11.0f, -9.0f});
  blob_sample_field();
  const std::vector<float> coarse(blob_field(), blob_field() + BLOB_FIELD_POINTS);
  for (uint32_t n = 2; n <= BLOB_MAX_FINENESS; ++n) {
    SCOPED_TRACE(n);
    refine(n);
    ASSERT_EQ(blob_grid_points(), 19 * n + 1);
    EXPECT_EQ(blob_max_vertices(), BLOB_MAX_VERTICES * n * n);
    EXPECT_EQ(blob_max_faces(), BLOB_MAX_FACES * n * n);
    blob_sample_field();
    const float* f = blob_field();
    uint32_t sampled = 0, far = 0;
    for (uint32_t k = 0; k < BLOB_GRID_POINTS; ++k)
      for (uint32_t j = 0; j < BLOB_GRID_POINTS; ++j)
        for (uint32_t i = 0; i < BLOB_GRID_POINTS; ++i) {
          const float fine = f[field_index(i * n, j * n, k * n)];
          const float at_one = coarse[(k * BLOB_GRID_POINTS + j) * BLOB_GRID_POINTS + i];
          if (fine == at_one) {
            ++sampled;
          } else {
            ASSERT_TRUE(fine == -1.9f && at_one < 0.0f) << i << "," << j << "," << k << ": " << fine;
            ++far;
          }
        }
    EXPECT_GT(sampled, 1000u);
    EXPECT_GT(far, 1000u);
  }
  EXPECT_EQ(grid_x(blob_grid_points() - 1), 22.5f);  // the same extent
}

// On a finer grid every point holds its own sample, or -1.9 where no ball
// can lift it to zero: then its sample is outside too. Balls apart, close
// together, at the grid's edge and far off.
TEST_F(Blob, FinerFieldsHoldEverySampleOrAnOutsideStandIn) {
  const Vec3 layouts[][3] = {
      {{3.0f, -4.0f, 5.0f}, {-10.0f, 7.5f, 0.0f}, {12.0f, 11.0f, -9.0f}},
      {{0.1f, 0.2f, 0.3f}, {0.4f, -0.5f, 0.6f}, {-0.7f, 0.8f, -0.9f}},
      {{24.0f, -24.0f, 24.0f}, {-23.0f, 22.0f, -21.0f}, {0.0f, 0.0f, 0.0f}},
      {{1000.0f, 0.0f, 0.0f}, {0.0f, 1000.0f, 0.0f}, {0.0f, 0.0f, -1000.0f}},
  };
  for (uint32_t n = 2; n <= BLOB_MAX_FINENESS; ++n) {
    refine(n);
    const uint32_t p = blob_grid_points();
    for (const auto& balls : layouts) {
      SCOPED_TRACE(testing::Message() << "fineness " << n << ", first ball at " << balls[0].x);
      place_balls(balls[0], balls[1], balls[2]);
      blob_sample_field();
      const float* f = blob_field();
      uint32_t sampled = 0;
      for (uint32_t k = 0; k < p; ++k)
        for (uint32_t j = 0; j < p; ++j)
          for (uint32_t i = 0; i < p; ++i) {
            const float got = f[field_index(i, j, k)], s = sample_at(i, j, k);
            const float want = s == 0.0f ? 0.0f : s;
            if (std::memcmp(&got, &want, 4) == 0) {
              ++sampled;
              continue;
            }
            ASSERT_TRUE(got == -1.9f && s < 0.0f) << i << "," << j << "," << k << ": " << got << " for " << s;
          }
      if (balls[0].x < 100.0f) {
        EXPECT_GT(sampled, p * p) << "the balls' neighbourhood is sampled";
      }
    }
  }
}

// Points where no ball reaches go unsampled on a finer grid; the mesh is the
// one a field sampled at every point gives, vertex for vertex.
TEST_F(Blob, UnsampledPointsLeaveTheMeshAsTheWholeFieldMakesIt) {
  for (uint32_t n = 2; n <= BLOB_MAX_FINENESS; ++n) {
    refine(n);
    for (float t : {0.0f, 777.0f, 2345.0f, 5000.5f}) {
      SCOPED_TRACE(testing::Message() << "fineness " << n << ", time " << t);
      const Object& o = build_at(t);
      std::vector<Vertex> vertices;
      for (const Vertex* v : vertex_list(o)) vertices.push_back(*v);
      std::vector<std::array<size_t, 3>> faces;
      for (const Face* f : face_list(o))
        faces.push_back({size_t(f->verts[0] - o.vertices), size_t(f->verts[1] - o.vertices),
                         size_t(f->verts[2] - o.vertices)});
      const uint32_t p = blob_grid_points();
      for (uint32_t k = 0; k < p; ++k)
        for (uint32_t j = 0; j < p; ++j)
          for (uint32_t i = 0; i < p; ++i) {
            const float s = sample_at(i, j, k);
            blob_field()[field_index(i, j, k)] = s == 0.0f ? 0.0f : s;
          }
      blob_mesh_field();
      const std::vector<const Vertex*> whole = vertex_list(*blob_object());
      ASSERT_EQ(whole.size(), vertices.size());
      for (size_t v = 0; v < whole.size(); ++v) {
        ASSERT_EQ(std::memcmp(&whole[v]->position, &vertices[v].position, sizeof(Vec3)), 0) << v;
        ASSERT_EQ(std::memcmp(&whole[v]->normal, &vertices[v].normal, sizeof(Vec3)), 0) << v;
      }
      const std::vector<const Face*> whole_faces = face_list(*blob_object());
      ASSERT_EQ(whole_faces.size(), faces.size());
      for (size_t f = 0; f < faces.size(); ++f)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(size_t(whole_faces[f]->verts[c] - whole[0]), faces[f][c]) << f;
    }
  }
}

// The sphere of three balls at the origin, at every fineness: its vertices
// come closer to the true radius as the cells shrink (the facets a finer
// picture would show), and its pools hold more than the coarse grid's
// without dropping anything.
TEST_F(Blob, FinerGridsMeshTheSphereCloser) {
  const double radius = 24.0 / 1.9;
  const double worst_allowed[BLOB_MAX_FINENESS] = {0.1, 0.03, 0.015, 0.01};
  double previous = 1e9;
  for (uint32_t n = 1; n <= BLOB_MAX_FINENESS; ++n) {
    SCOPED_TRACE(n);
    refine(n);
    place_balls({0, 0, 0}, {0, 0, 0}, {0, 0, 0});
    capture_console();
    blob_build();
    const Object& o = *blob_object();
    double worst = 0.0;
    for (const Vertex* v : vertex_list(o)) worst = std::max(worst, std::fabs(length(v->position) - radius));
    std::printf("fineness %u: %u vertices, %u faces, radius off by %.4f at most\n", n, o.vertex_count,
                o.face_count, worst);
    EXPECT_LT(worst, worst_allowed[n - 1]);
    EXPECT_LT(worst, previous);
    previous = worst;
    if (n == BLOB_MAX_FINENESS) {
      EXPECT_GT(o.vertex_count, BLOB_MAX_VERTICES);
      EXPECT_GT(o.face_count, BLOB_MAX_FACES);
    }
    EXPECT_EQ(console_, "");
    expect_sound(o);
  }
}

TEST_F(Blob, RebuildReusesThePoolsInPlace) {
  const Object& first = build_at(100.0f);
  const Vertex* vertices = first.vertices;
  const Face* faces = first.faces;
  const uint32_t count = first.vertex_count;
  const Object& second = build_at(900.0f);
  EXPECT_EQ(second.vertices, vertices);
  EXPECT_EQ(second.faces, faces);
  EXPECT_NE(second.vertex_count, count);
  expect_sound(second);
}

// blob_init with room for only its first n blocks: failure, the reason in
// last_error, and blob_release gives back exactly what was taken.
TEST(BlobInit, FailsAtTheFirstBlockThatDoesNotFitAndReleasesThePartialSet) {
  const uint32_t sizes[8] = {BLOB_FIELD_POINTS * 4,
                             BLOB_SLICE_POINTS * sizeof(Vertex*),
                             BLOB_SLICE_POINTS * sizeof(Vertex*),
                             BLOB_SLICE_POINTS * sizeof(Vertex*),
                             BLOB_SLICE_POINTS * sizeof(Vertex*),
                             BLOB_SLICE_POINTS * sizeof(Vertex*),
                             BLOB_MAX_VERTICES * sizeof(Vertex),
                             BLOB_MAX_FACES * sizeof(Face)};
  for (uint32_t room_for = 0; room_for <= 8; ++room_for) {
    SCOPED_TRACE(room_for);
    machine_init();
    uint32_t budget = 64;
    for (uint32_t n = 0; n < room_for; ++n) budget += (sizes[n] + 7) / 8 * 8 + 8;
    void* room = mem_alloc(budget);
    ASSERT_NE(room, nullptr);
    while (uint32_t size = mem_largest_free_high()) ASSERT_NE(mem_alloc(size), nullptr);
    while (uint32_t size = mem_largest_free_low()) ASSERT_NE(mem_alloc_low(size), nullptr);
    mem_free(room);
    const uint32_t used_high = heap_used_bytes(HEAP_HIGH), used_low = heap_used_bytes(HEAP_LOW);

    const bool ok = blob_init();
    EXPECT_EQ(ok, room_for == 8);
    EXPECT_EQ(blob_field() != nullptr, room_for >= 1);
    if (!ok) {
      EXPECT_EQ(last_error, ERR_NO_MEMORY);
    }
    blob_release();
    blob_release();  // a second release frees nothing twice
    EXPECT_EQ(blob_field(), nullptr);
    EXPECT_EQ(heap_used_bytes(HEAP_HIGH), used_high);
    EXPECT_EQ(heap_used_bytes(HEAP_LOW), used_low);
    EXPECT_TRUE(heap_check(HEAP_HIGH, nullptr));
  }
}

}  // namespace
}  // namespace blobtest
