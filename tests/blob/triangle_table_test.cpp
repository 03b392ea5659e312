// The triangle table is checked by what makes a mesh sound, not against a
// copy: each row cuts exactly the edges whose corners differ, closes up
// inside its cube, agrees with its neighbours on every shared face, keeps
// diagonally split faces apart the same way whichever side is inside, and
// faces from the inside corners outwards.
#include <array>
#include <set>
#include <utility>
#include <vector>

#include "blob_fixture.h"

namespace blobtest {
namespace {

using Triangle = std::array<int, 3>;
using Segment = std::pair<int, int>;  // directed: from one cut edge to another

std::vector<Triangle> row_triangles(uint32_t row) {
  const int8_t* e = &BLOB_TRIANGLE_BYTES[row * BLOB_TABLE_ROW_ENTRIES];
  std::vector<Triangle> out;
  for (uint32_t n = 0; e[n] != BLOB_TABLE_END; n += 3)
    out.push_back({e[n] / 4, e[n + 1] / 4, e[n + 2] / 4});
  return out;
}

// The cube's six faces by their corners, in order around each face.
constexpr int FACE[6][4] = {{0, 3, 7, 4}, {1, 2, 6, 5}, {0, 1, 5, 4},
                            {3, 2, 6, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};

bool on_face(int face, int edge) {
  int hits = 0;
  for (int c : FACE[face])
    if (c == EDGE[edge][0] || c == EDGE[edge][1]) ++hits;
  return hits == 2;
}
// The face that holds both cut edges, or -1 when the segment crosses the
// cube's interior.
int face_of(int a, int b) {
  for (int f = 0; f < 6; ++f)
    if (on_face(f, a) && on_face(f, b)) return f;
  return -1;
}

std::set<Segment> directed_segments(uint32_t row) {
  std::set<Segment> out;
  for (const Triangle& t : row_triangles(row))
    for (int n = 0; n < 3; ++n) out.insert({t[n], t[(n + 1) % 3]});
  return out;
}
std::set<Segment> face_segments(uint32_t row, int face) {
  std::set<Segment> out;
  for (const Segment& s : directed_segments(row))
    if (face_of(s.first, s.second) == face) out.insert(s);
  return out;
}
// Face segments of every row, per face.
const std::vector<std::array<std::set<Segment>, 6>>& all_face_segments() {
  static const std::vector<std::array<std::set<Segment>, 6>> table = [] {
    std::vector<std::array<std::set<Segment>, 6>> t(BLOB_TABLE_ROWS);
    for (uint32_t row = 0; row < BLOB_TABLE_ROWS; ++row)
      for (int f = 0; f < 6; ++f) t[row][f] = face_segments(row, f);
    return t;
  }();
  return table;
}
std::set<Segment> reversed(const std::set<Segment>& in) {
  std::set<Segment> out;
  for (const Segment& s : in) out.insert({s.second, s.first});
  return out;
}

TEST(TriangleTable, RowsAreWholeTrianglesOfEdgeLabelsEndedAndFilledByTheMark) {
  for (uint32_t row = 0; row < BLOB_TABLE_ROWS; ++row) {
    const int8_t* e = &BLOB_TRIANGLE_BYTES[row * BLOB_TABLE_ROW_ENTRIES];
    uint32_t n = 0;
    while (n < BLOB_TABLE_ROW_ENTRIES && e[n] != BLOB_TABLE_END) {
      EXPECT_TRUE(e[n] >= 0 && e[n] <= 44 && e[n] % 4 == 0) << "row " << row << " entry " << n;
      ++n;
    }
    EXPECT_EQ(n % 3, 0u) << "row " << row;
    EXPECT_LE(n, 15u) << "row " << row;
    for (; n < BLOB_TABLE_ROW_ENTRIES; ++n) EXPECT_EQ(e[n], BLOB_TABLE_END) << "row " << row;
  }
}

TEST(TriangleTable, TellingRows) {
  struct Case {
    uint32_t row;
    std::vector<Triangle> triangles;
  } cases[] = {
      {0, {}},
      {255, {}},
      {1, {{0, 3, 8}}},
      {2, {{0, 9, 1}}},
      {3, {{1, 3, 8}, {9, 1, 8}}},
      {4, {{1, 11, 2}}},
      {8, {{3, 2, 10}}},
      {254, {{0, 8, 3}}},
  };
  for (const Case& c : cases) EXPECT_EQ(row_triangles(c.row), c.triangles) << "row " << c.row;
}

TEST(TriangleTable, EachRowCutsExactlyTheEdgesWhoseCornersDiffer) {
  for (uint32_t row = 0; row < BLOB_TABLE_ROWS; ++row) {
    std::set<int> used, expected;
    for (const Triangle& t : row_triangles(row)) {
      used.insert(t.begin(), t.end());
      EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) << "row " << row;
    }
    for (int e = 0; e < 12; ++e)
      if (corner_set(row, EDGE[e][0]) != corner_set(row, EDGE[e][1])) expected.insert(e);
    EXPECT_EQ(used, expected) << "row " << row;
  }
}

// Inside the cube every segment is met once each way (the row's surface is
// closed and consistently wound there); on the cube's faces each segment
// appears once, to be met by the neighbouring cube.
TEST(TriangleTable, EachRowClosesUpInsideItsCube) {
  for (uint32_t row = 0; row < BLOB_TABLE_ROWS; ++row) {
    std::multiset<Segment> all;
    for (const Triangle& t : row_triangles(row))
      for (int n = 0; n < 3; ++n) all.insert({t[n], t[(n + 1) % 3]});
    for (const Segment& s : all) {
      EXPECT_EQ(all.count(s), 1u) << "row " << row << " segment " << s.first << "-" << s.second;
      const bool reverse_present = all.count({s.second, s.first}) != 0;
      EXPECT_EQ(reverse_present, face_of(s.first, s.second) < 0)
          << "row " << row << " segment " << s.first << "-" << s.second;
    }
  }
}

// Two cubes side by side along an axis: the upper face of the first is the
// lower face of the second. For every pair of rows whose shared corners
// agree, the two cut that face in the same segments, run in opposite
// directions: the surface closes across cubes and keeps its orientation.
TEST(TriangleTable, NeighbouringCubesAgreeOnEverySharedFace) {
  struct Axis {
    const char* name;
    int upper_face, lower_face;
    int corner_map[8];  // upper-face corner of the first -> corner of the second
    int edge_map[12];   // upper-face edge of the first -> edge of the second
  } axes[] = {
      {"x", 1, 0, {-1, 0, 3, -1, -1, 4, 7, -1}, {-1, 3, -1, -1, -1, 7, -1, -1, -1, 8, -1, 10}},
      {"y", 3, 2, {-1, -1, 1, 0, -1, -1, 5, 4}, {-1, -1, 0, -1, -1, -1, 4, -1, -1, -1, 8, 9}},
      {"z", 5, 4, {-1, -1, -1, -1, 0, 1, 2, 3}, {-1, -1, -1, -1, 0, 1, 2, 3, -1, -1, -1, -1}},
  };
  for (const Axis& a : axes) {
    for (uint32_t first = 0; first < BLOB_TABLE_ROWS; ++first) {
      std::set<Segment> mapped;
      for (const Segment& s : all_face_segments()[first][a.upper_face])
        mapped.insert({a.edge_map[s.first], a.edge_map[s.second]});
      for (uint32_t second = 0; second < BLOB_TABLE_ROWS; ++second) {
        bool same_face = true;
        for (int c = 0; c < 8; ++c)
          if (a.corner_map[c] >= 0 && corner_set(first, c) != corner_set(second, a.corner_map[c]))
            same_face = false;
        if (!same_face) continue;
        EXPECT_EQ(mapped, reversed(all_face_segments()[second][a.lower_face]))
            << a.name << " rows " << first << " and " << second;
      }
    }
  }
}

// Row 255 - n swaps inside and outside. Where a face's inside corners are
// not diagonal the face is cut the same way, reversed; where they are, the
// segments always cut off the inside corners, so the two rows join the cut
// points differently and neighbours still agree.
TEST(TriangleTable, RowsAgreeWithTheirComplements) {
  for (uint32_t row = 0; row < BLOB_TABLE_ROWS; ++row) {
    for (int f = 0; f < 6; ++f) {
      const bool a = corner_set(row, FACE[f][0]), b = corner_set(row, FACE[f][1]);
      const bool c = corner_set(row, FACE[f][2]), d = corner_set(row, FACE[f][3]);
      const bool diagonal = a == c && b == d && a != b;
      const std::set<Segment> here = face_segments(row, f);
      if (!diagonal) {
        EXPECT_EQ(here, reversed(face_segments(255 - row, f))) << "row " << row << " face " << f;
        continue;
      }
      EXPECT_EQ(here.size(), 2u) << "row " << row << " face " << f;
      for (const Segment& s : here) {
        int shared = -1;
        for (int p : EDGE[s.first])
          for (int q : EDGE[s.second])
            if (p == q) shared = p;
        ASSERT_GE(shared, 0) << "row " << row << " face " << f;
        EXPECT_TRUE(corner_set(row, shared)) << "row " << row << " face " << f;
      }
    }
  }
}

// With the cut points at the edge midpoints and y falling as j grows, each
// triangle's (third - first) x (second - first) leans from the inside
// corners of its edges towards the outside ones.
TEST(TriangleTable, TrianglesFaceOutOfTheInsideCorners) {
  auto point = [](int corner) {
    return Vec3{static_cast<float>(CORNER[corner][0]), -static_cast<float>(CORNER[corner][1]),
                static_cast<float>(CORNER[corner][2])};
  };
  auto midpoint = [&](int edge) {
    Vec3 a = point(EDGE[edge][0]), b = point(EDGE[edge][1]);
    return Vec3{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
  };
  for (uint32_t row = 0; row < BLOB_TABLE_ROWS; ++row) {
    for (const Triangle& t : row_triangles(row)) {
      Vec3 p0 = midpoint(t[0]), p1 = midpoint(t[1]), p2 = midpoint(t[2]);
      Vec3 u{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z}, v{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
      Vec3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
      float lean = 0;
      for (int e : t) {
        const bool first_inside = corner_set(row, EDGE[e][0]);
        Vec3 in = point(EDGE[e][first_inside ? 0 : 1]), out = point(EDGE[e][first_inside ? 1 : 0]);
        lean += n.x * (out.x - in.x) + n.y * (out.y - in.y) + n.z * (out.z - in.z);
      }
      EXPECT_GT(lean, 0.0f) << "row " << row << " triangle " << t[0] << "," << t[1] << "," << t[2];
    }
  }
}

TEST_F(Blob, InitWidensTheTableEntryByEntry) {
  for (uint32_t n = 0; n < BLOB_TABLE_ENTRIES; ++n)
    ASSERT_EQ(blob_triangle_table[n], BLOB_TRIANGLE_BYTES[n]) << n;
}

}  // namespace
}  // namespace blobtest
