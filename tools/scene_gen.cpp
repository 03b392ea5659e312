// The show's scene. Everything is built in the show's axes (y up, cameras
// looking along +z) and turned into the file's axes (z up) only when
// written. Angles use the composer's series functions and a series
// arctangent, so the bytes are the same on every platform.
#include "tools/scene_gen.h"

#include <array>
#include <cmath>
#include <string>

#include "raycast/tunnel.h"
#include "tools/compose.h"
#include "tools/timeline.h"

namespace scene_gen {
namespace {

constexpr double PI = 3.14159265358979323846;

P operator+(P a, P b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P operator-(P a, P b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P operator*(P a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double dot(P a, P b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P cross(P a, P b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(P a) { return std::sqrt(dot(a, a)); }
P unit(P a) { return a * (1.0 / length(a)); }

double dsin(double x) { return compose_sin(x); }
double dcos(double x) { return compose_sin(x + PI / 2); }
double radians(double deg) { return deg * (PI / 180.0); }

// Arctangent of 0 <= t <= 1: two half-angle reductions leave |t| < 0.2,
// where twenty terms of the series are exact to double precision.
double atan_unit(double t) {
  for (int i = 0; i < 2; ++i) t = t / (1.0 + std::sqrt(1.0 + t * t));
  double t2 = t * t, term = t, sum = t;
  for (int k = 1; k < 20; ++k) {
    term *= -t2;
    sum += term / (2 * k + 1);
  }
  return 4.0 * sum;
}

double datan2(double y, double x) {
  if (x == 0.0 && y == 0.0) return 0.0;
  const double ax = std::fabs(x), ay = std::fabs(y);
  double a = ay <= ax ? atan_unit(ay / ax) : PI / 2 - atan_unit(ax / ay);
  if (x < 0) a = PI - a;
  return y < 0 ? -a : a;
}

// Smooth 0 -> 1 over [0, 1], flat at both ends.
double smooth(double t) {
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return t * t * (3 - 2 * t);
}

// ---- the file's axes ---------------------------------------------------------

tds::P3 file_p(P p) { return {float(p.x), float(p.z), float(p.y)}; }
std::vector<float> file_v(P p) { return {float(p.x), float(p.z), float(p.y)}; }

// ---- quaternions (w, x, y, z), composing as the loader does ------------------

struct Q {
  double w, x, y, z;
};

Q qmul(Q a, Q b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
          a.w * b.x + b.w * a.x + a.y * b.z - a.z * b.y,
          a.w * b.y + b.w * a.y + a.z * b.x - a.x * b.z,
          a.w * b.z + b.w * a.z + a.x * b.y - a.y * b.x};
}
Q qconj(Q q) { return {q.w, -q.x, -q.y, -q.z}; }
Q qaxis(P axis, double angle) {
  const double s = dsin(angle / 2);
  return {dcos(angle / 2), axis.x * s, axis.y * s, axis.z * s};
}

// The rotation whose columns are right, up and forward (orthonormal).
Q qbasis(P r, P u, P f) {
  const double m00 = r.x, m01 = u.x, m02 = f.x;
  const double m10 = r.y, m11 = u.y, m12 = f.y;
  const double m20 = r.z, m21 = u.z, m22 = f.z;
  const double trace = m00 + m11 + m22;
  if (trace > 0) {
    const double s = 2 * std::sqrt(trace + 1);
    return {s / 4, (m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s};
  }
  if (m00 > m11 && m00 > m22) {
    const double s = 2 * std::sqrt(1 + m00 - m11 - m22);
    return {(m21 - m12) / s, s / 4, (m01 + m10) / s, (m02 + m20) / s};
  }
  if (m11 > m22) {
    const double s = 2 * std::sqrt(1 + m11 - m00 - m22);
    return {(m02 - m20) / s, (m01 + m10) / s, s / 4, (m12 + m21) / s};
  }
  const double s = 2 * std::sqrt(1 + m22 - m00 - m11);
  return {(m10 - m01) / s, (m02 + m20) / s, (m12 + m21) / s, s / 4};
}

// Looking along f with the world's up, turned by `bank` about f.
Q qlook(P f, double bank) {
  f = unit(f);
  const P r = unit(cross(P{0, 1, 0}, f));
  const P u = cross(f, r);
  return qmul(qbasis(r, u, f), qaxis(P{0, 0, 1}, bank));
}

P qrotate(Q q, P v) {
  const Q r = qmul(qmul(q, Q{0, v.x, v.y, v.z}), qconj(q));
  return {r.x, r.y, r.z};
}

// A file rotation key: angle and axis of the turn from the previous key's
// orientation (the loader composes key i as relative i (x) absolute i-1).
tds::Key rotation_key(uint32_t frame, Q now, const Q* before) {
  Q rel = before ? qmul(now, qconj(*before)) : now;
  if (rel.w < 0) rel = {-rel.w, -rel.x, -rel.y, -rel.z};
  const double s = std::sqrt(rel.x * rel.x + rel.y * rel.y + rel.z * rel.z);
  if (s < 1e-12) return tds::key(frame, {0.0f, 0.0f, 0.0f, 1.0f});
  const double angle = 2 * datan2(s, rel.w);
  return tds::key(frame, {float(angle), float(rel.x / s), float(rel.z / s), float(rel.y / s)});
}

// Keys for a sequence of absolute orientations; the sign of each is chosen
// next to the one before, so the blend between keys takes the short way.
std::vector<tds::Key> rotation_track(const std::vector<std::pair<uint32_t, Q>>& keys) {
  std::vector<tds::Key> out;
  Q prev{1, 0, 0, 0};
  for (size_t i = 0; i < keys.size(); ++i) {
    Q q = keys[i].second;
    if (i > 0 && q.w * prev.w + q.x * prev.x + q.y * prev.y + q.z * prev.z < 0)
      q = {-q.w, -q.x, -q.y, -q.z};
    out.push_back(rotation_key(keys[i].first, q, i > 0 ? &prev : nullptr));
    prev = q;
  }
  return out;
}

// ---- meshes --------------------------------------------------------------------

struct MeshBuilder {
  std::vector<P> v;
  std::vector<std::array<float, 2>> uv;
  std::vector<std::array<uint16_t, 3>> f;

  uint16_t vert(P p, double u, double w) {
    v.push_back(p);
    uv.push_back({float(u), float(w)});
    return uint16_t(v.size() - 1);
  }
  // Corner order such that the loader's normal, (c - a) x (b - a), points
  // along `out`: the side the renderer shows.
  void tri(uint16_t a, uint16_t b, uint16_t c, P out) {
    const P n = cross(v[c] - v[a], v[b] - v[a]);
    if (dot(n, out) < 0) std::swap(b, c);
    f.push_back({a, b, c});
  }
  void quad(uint16_t a, uint16_t b, uint16_t c, uint16_t d, P out) {
    tri(a, b, c, out);
    tri(a, c, d, out);
  }
  // A flat-shaded quad (own vertices) mapped `tiles` times across.
  void flat_quad(P a, P b, P c, P d, P out, double tiles_u, double tiles_v) {
    const uint16_t i = vert(a, 0, 0), j = vert(b, tiles_u, 0), k = vert(c, tiles_u, tiles_v),
                   l = vert(d, 0, tiles_v);
    quad(i, j, k, l, out);
  }
  // An upright box: centre of its base at `base`, half sizes, turned by
  // `yaw` about y. One texture tile per 64 units.
  void box(P base, P half, double yaw) {
    const double c = dcos(yaw), s = dsin(yaw);
    auto at = [&](double x, double y, double z) {
      return base + P{x * c + z * s, y, -x * s + z * c};
    };
    const double hx = half.x, hy = 2 * half.y, hz = half.z;
    P p[8];
    for (int i = 0; i < 8; ++i) p[i] = at(i & 1 ? hx : -hx, i & 2 ? hy : 0, i & 4 ? hz : -hz);
    const P centre = at(0, half.y, 0);
    const int sides[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 2, 6, 4},
                             {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}};
    for (const auto& q : sides) {
      const P a = p[q[0]], b = p[q[1]], cc = p[q[2]], d = p[q[3]];
      const P mid = (a + b + cc + d) * 0.25;
      flat_quad(a, b, cc, d, mid - centre, length(b - a) / 64, length(d - a) / 64);
    }
  }
  tds::Mesh mesh(const std::string& name, P origin) const {
    tds::Mesh m;
    m.name = name;
    for (const P& p : v) m.vertices.push_back(file_p(p + origin));
    m.faces = f;
    m.uv = uv;
    const tds::P3 o = file_p(origin);
    m.frame = std::array<float, 12>{1, 0, 0, 0, 1, 0, 0, 0, 1, o[0], o[1], o[2]};
    return m;
  }
};

// A ribbon swept along path(t), t in [0, 1], with its width along side(t)
// (made square to the path), `thickness` thick: two faces and two edges,
// smooth along the sweep. `steps` sections.
template <typename Path, typename Side>
void ribbon(MeshBuilder& m, Path path, Side side, double width, double thickness, int steps,
            double tiles) {
  struct Frame {
    P centre, side, normal;
  };
  auto frame_at = [&](double t) {
    const P along = unit(path(t + 1e-3) - path(t - 1e-3));
    P s = side(t);
    s = unit(s - along * dot(s, along));
    return Frame{path(t), s, cross(along, s)};
  };
  auto corner = [&](double t, int k) {
    const Frame f = frame_at(t);
    const double a = k & 1 ? width / 2 : -width / 2, b = k & 2 ? thickness / 2 : -thickness / 2;
    return f.centre + f.side * a + f.normal * b;
  };
  // Faces: top (k 2,3), bottom (k 0,1), edges (k 0,2) and (k 1,3).
  const int pairs[4][2] = {{2, 3}, {0, 1}, {0, 2}, {1, 3}};
  for (int face = 0; face < 4; ++face) {
    const uint16_t first = uint16_t(m.v.size());
    for (int i = 0; i <= steps; ++i) {
      const double t = double(i) / steps;
      m.vert(corner(t, pairs[face][0]), t * tiles, 0);
      m.vert(corner(t, pairs[face][1]), t * tiles, face < 2 ? 1.0 : 0.1);
    }
    for (int i = 0; i < steps; ++i) {
      const Frame f = frame_at((i + 0.5) / steps);
      const P out = face == 0 ? f.normal : face == 1 ? f.normal * -1.0 : face == 2 ? f.side * -1.0 : f.side;
      const uint16_t a = uint16_t(first + 2 * i);
      m.quad(a, uint16_t(a + 1), uint16_t(a + 3), uint16_t(a + 2), out);
    }
  }
}

// A square pillar twisted by `twist` radians over its height, on a plinth.
void twisted_pillar(MeshBuilder& m, double half, double height, double twist, int levels) {
  m.box(P{0, 0, 0}, P{half * 1.6, 6, half * 1.6}, 0);
  for (int side = 0; side < 4; ++side) {
    const uint16_t first = uint16_t(m.v.size());
    for (int i = 0; i <= levels; ++i) {
      const double t = double(i) / levels, y = 12 + t * (height - 12);
      const double taper = 1.0 - 0.25 * t;
      for (int k = 0; k < 2; ++k) {
        const double a = twist * t + PI / 2 * (side + k) + PI / 4;
        const double r = half * taper * std::sqrt(2.0);
        m.vert(P{r * dcos(a), y, r * dsin(a)}, k, t * height / 64);
      }
    }
    for (int i = 0; i < levels; ++i) {
      const double t = (i + 0.5) / levels;
      const double a = twist * t + PI / 2 * side + PI / 2;
      const uint16_t b = uint16_t(first + 2 * i);
      m.quad(b, uint16_t(b + 1), uint16_t(b + 3), uint16_t(b + 2), P{dcos(a), 0, dsin(a)});
    }
  }
  // The cap.
  const double a0 = twist + PI / 4, r = half * 0.75 * std::sqrt(2.0);
  P c[4];
  for (int k = 0; k < 4; ++k) c[k] = P{r * dcos(a0 + PI / 2 * k), height, r * dsin(a0 + PI / 2 * k)};
  m.flat_quad(c[0], c[1], c[2], c[3], P{0, 1, 0}, 1, 1);
}

// An arch: two pillars and a lintel, the opening across x.
void arch(MeshBuilder& m, double span, double height, double depth) {
  const double leg = 22;
  m.box(P{-span / 2 - leg, 0, 0}, P{leg, height / 2, depth}, 0);
  m.box(P{span / 2 + leg, 0, 0}, P{leg, height / 2, depth}, 0);
  m.box(P{0, height, 0}, P{span / 2 + 2 * leg + 10, 14, depth + 6}, 0);
  m.box(P{0, height + 28, 0}, P{span / 2 + leg, 8, depth}, 0);
}

// The stepped centrepiece: four slabs, each turned against the one below.
void ziggurat(MeshBuilder& m) {
  double y = 0;
  const double sizes[4][2] = {{110, 14}, {82, 16}, {56, 20}, {32, 34}};
  for (int i = 0; i < 4; ++i) {
    m.box(P{0, y, 0}, P{sizes[i][0], sizes[i][1], sizes[i][0]}, radians(22.5 * i));
    y += 2 * sizes[i][1];
  }
}

// The fighter, nose along +z, up +y, about 70 units long.
MeshBuilder fighter() {
  MeshBuilder m;
  // Fuselage: eight-sided sections along z (z, radius, height factor, lift).
  const double sections[][4] = {{-34, 5, 1.0, 0},  {-28, 7, 1.0, 0}, {-12, 8.5, 1.1, 0},
                                {4, 8, 1.5, 3},    {14, 6.5, 1.3, 2}, {26, 4, 0.9, 0},
                                {36, 0.6, 0.6, -1}};
  const int n = sizeof(sections) / sizeof(sections[0]), ring = 8;
  const uint16_t first = uint16_t(m.v.size());
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k <= ring; ++k) {
      const double a = 2 * PI * k / ring;
      const double r = sections[i][1];
      double y = r * dsin(a) * sections[i][2];
      if (y > 0) y += sections[i][3];  // the canopy
      m.vert(P{r * dcos(a), y, sections[i][0]}, double(k) / ring, (sections[i][0] + 34) / 70);
    }
  }
  for (int i = 0; i + 1 < n; ++i) {
    for (int k = 0; k < ring; ++k) {
      const uint16_t a = uint16_t(first + i * (ring + 1) + k), b = uint16_t(a + 1),
                     c = uint16_t(a + ring + 2), d = uint16_t(a + ring + 1);
      const double am = 2 * PI * (k + 0.5) / ring;
      m.quad(a, b, c, d, P{dcos(am), dsin(am), 0});
    }
  }
  // Tail cap.
  const uint16_t tail = m.vert(P{0, 0, -35}, 0.5, 0);
  for (int k = 0; k < ring; ++k)
    m.tri(tail, uint16_t(first + k), uint16_t(first + k + 1), P{0, 0, -1});
  // Wings: thin slabs swept back, a little dihedral.
  for (int side = -1; side <= 1; side += 2) {
    const double s = side;
    const P root_front{s * 6, -1, 14}, root_back{s * 6, -1, -22}, tip_front{s * 40, 3, -14},
        tip_back{s * 40, 3, -24};
    const P up{0, 1, 0}, lift{0, 1.5, 0};
    m.flat_quad(root_front + lift, tip_front + lift, tip_back + lift, root_back + lift, up, 1, 1);
    m.flat_quad(root_front - lift, tip_front - lift, tip_back - lift, root_back - lift, up * -1, 1,
                1);
    m.flat_quad(root_front + lift, tip_front + lift, tip_front - lift, root_front - lift,
                P{0.3 * s, 0, 1}, 1, 0.1);
    m.flat_quad(tip_front + lift, tip_back + lift, tip_back - lift, tip_front - lift, P{s, 0, 0},
                0.3, 0.1);
    m.flat_quad(root_back + lift, tip_back + lift, tip_back - lift, root_back - lift, P{0, 0, -1},
                1, 0.1);
    // Canted tail fins.
    const P fin_root_front{s * 4, 5, -18}, fin_root_back{s * 4, 5, -33}, fin_tip{s * 13, 19, -32},
        fin_tip_front{s * 12, 19, -27};
    const P out = unit(P{s * 14, -9, 0});
    const P thick = out * 0.8;
    m.flat_quad(fin_root_front + thick, fin_tip_front + thick, fin_tip + thick,
                fin_root_back + thick, out, 1, 1);
    m.flat_quad(fin_root_front - thick, fin_tip_front - thick, fin_tip - thick,
                fin_root_back - thick, out * -1, 1, 1);
    m.flat_quad(fin_root_front + thick, fin_tip_front + thick, fin_tip_front - thick,
                fin_root_front - thick, P{0, 0.5, 1}, 1, 0.1);
    // Engine pods under the wings.
    m.box(P{s * 18, -6, -14}, P{3.5, 3, 12}, 0);
  }
  return m;
}

// Stand-in for the metaballs until the mesher replaces it each frame.
MeshBuilder blob_stand_in() {
  MeshBuilder m;
  const P axes[6] = {{12, 0, 0}, {-12, 0, 0}, {0, 12, 0}, {0, -12, 0}, {0, 0, 12}, {0, 0, -12}};
  uint16_t i[6];
  for (int k = 0; k < 6; ++k) i[k] = m.vert(axes[k], 0.5 + axes[k].x / 24, 0.5 + axes[k].z / 24);
  for (int a = 0; a < 2; ++a)
    for (int b = 2; b < 4; ++b)
      for (int c = 4; c < 6; ++c) m.tri(i[a], i[b], i[c], axes[a] + axes[b] + axes[c]);
  return m;
}

// ---- the floor set --------------------------------------------------------------

struct Sculpture {
  const char* name;
  double angle_deg;  // around the centre
  double radius;
  double yaw_deg;    // turn of the piece itself
  double spin;       // degrees per frame while on show (0: still)
};

// Spread over the floor so that each reads on its own, in the order the
// loader lists them; Camera03 visits them along the spiral of the angles.
const Sculpture SCULPTURES[] = {
    {"Line04", 20, 300, 0, 0.35},   {"Box01", 130, 270, 10, 0},      {"Box05", 250, 330, 70, 0},
    {"Box07", 335, 520, 200, 0},    {"Line05", 75, 560, 30, -0.3},   {"Box08", 180, 600, 0, 0},
    {"Line06", 285, 640, 60, 0},    {"Box09", 30, 700, 0, 0},        {"Line07", 215, 690, 110, 0.25},
};

MeshBuilder sculpture_mesh(const std::string& name) {
  MeshBuilder m;
  if (name == "Box01") {
    ziggurat(m);
  } else if (name == "Box05" || name == "Box07") {
    arch(m, name == "Box05" ? 110 : 90, name == "Box05" ? 170 : 200, 18);
  } else if (name == "Box08" || name == "Box09") {
    twisted_pillar(m, name == "Box08" ? 24 : 20, name == "Box08" ? 250 : 300,
                   name == "Box08" ? PI / 2 : -PI * 0.75, 12);
  } else if (name == "Line04") {
    // A helix ribbon climbing round a vertical axis.
    ribbon(
        m, [](double t) { return P{22 * dcos(3 * PI * t), 10 + 250 * t, 22 * dsin(3 * PI * t)}; },
        [](double t) { return P{dcos(3 * PI * t), 0, dsin(3 * PI * t)}; }, 44, 5, 28, 3);
  } else if (name == "Line05") {
    // A standing band with one full twist.
    ribbon(
        m, [](double t) { return P{90 * dsin(2 * PI * t), 112 - 90 * dcos(2 * PI * t), 0}; },
        [](double t) {
          const P radial{dsin(2 * PI * t), -dcos(2 * PI * t), 0};
          return radial * dcos(PI * t) + P{0, 0, 1} * dsin(PI * t);
        },
        40, 5, 32, 4);
  } else {
    // A twisting wave that leaps from the floor and back.
    const double span = name == "Line06" ? 200 : 160, lift = name == "Line06" ? 150 : 190;
    const double turns = name == "Line06" ? 1.0 : 1.5;
    ribbon(
        m,
        [span, lift](double t) {
          return P{span * (t - 0.5), 6 + lift * dsin(PI * t), 30 * dsin(2 * PI * t)};
        },
        [turns](double t) { return P{0, dsin(turns * PI * t), dcos(turns * PI * t)}; }, 36, 5, 24,
        3);
  }
  return m;
}

P sculpture_place(const Sculpture& s) {
  const double a = radians(s.angle_deg);
  return {s.radius * dsin(a), 0, s.radius * dcos(a)};
}

// ---- paths -----------------------------------------------------------------------

// The dummy's distance along the axis at frame f.
double flight_at(double f) {
  const Times t = show_times();
  const double u = (f - t.tunnel_from) / double(t.tunnel_to + 20 - t.tunnel_from);
  return flight_distance() * (u < 0 ? 0 : u > 1 ? 1 : u);
}

// The dummy's heading: the axis direction smoothed over a stretch either
// side, so the chase camera swings round the bends instead of snapping.
P flight_heading(double s) {
  const double reach = 520;
  P sum{0, 0, 0};
  for (int i = -4; i <= 4; ++i) {
    const double a = s + reach * i / 4.0;
    sum = sum + (tunnel_axis_point(a + 10) - tunnel_axis_point(a - 10));
  }
  return unit(sum);
}

// Turning rate of the heading (radians per frame) with its sign: positive
// when the path bends to the right.
double flight_turn(double f) {
  const P h0 = flight_heading(flight_at(f - 10)), h1 = flight_heading(flight_at(f + 10));
  const P right = unit(cross(P{0, 1, 0}, h0));
  return dot(h1 - h0, right) / 20.0;
}

// ---- music time -------------------------------------------------------------------

// The frame at `bar` bars (16 rows) after the row of part `part`'s end
// event: shots follow the music's phrases, wherever the timeline puts them.
double bar_after_part(int part, double bar) {
  return timeline::row_units(timeline::EVENTS[timeline::part_end_event(part)].row) +
         bar * 16 * (timeline::row_units(1) - timeline::row_units(0));
}

// A smooth path through waypoints: Catmull-Rom tangents scaled to the
// uneven spacing, flat at both ends, held outside.
struct Way {
  double frame;
  P eye, target;
};
P through(const std::vector<Way>& w, double f, bool eye) {
  auto at = [&](size_t i) { return eye ? w[i].eye : w[i].target; };
  if (f <= w.front().frame) return at(0);
  if (f >= w.back().frame) return at(w.size() - 1);
  size_t i = 0;
  while (w[i + 1].frame <= f) ++i;
  const double span = w[i + 1].frame - w[i].frame, t = (f - w[i].frame) / span;
  auto tangent = [&](size_t k) {
    if (k == 0 || k + 1 == w.size()) return P{0, 0, 0};
    return (at(k + 1) - at(k - 1)) * (span / (w[k + 1].frame - w[k - 1].frame));
  };
  const double t2 = t * t, t3 = t2 * t;
  return at(i) * (2 * t3 - 3 * t2 + 1) + at(i + 1) * (-2 * t3 + 3 * t2) +
         tangent(i) * (t3 - 2 * t2 + t) + tangent(i + 1) * (t3 - t2);
}

// Camera03 on the floor: a high wide look at the whole field, then low
// passes that frame one piece at a time, and a climb that reveals the field
// again as the picture turns white.
const std::vector<Way>& floor_ways() {
  static const std::vector<Way> ways = [] {
    auto bar = [](double b) { return bar_after_part(7, b); };
    auto piece = [](const char* name) {
      for (const Sculpture& s : SCULPTURES)
        if (std::string(name) == s.name) return sculpture_place(s);
      return P{0, 0, 0};
    };
    // A low pass: the eye `out` units from the piece on the side away from
    // the centre, swung by `side` degrees, looking at its middle.
    auto pass = [&](double b, const char* name, double side, double out, double height,
                    double look) {
      const P at = piece(name);
      const double a = datan2(at.x, at.z) + radians(side);
      const P eye = at + P{out * dsin(a), 0, out * dcos(a)};
      return Way{bar(b), P{eye.x, height, eye.z}, at + P{0, look, 0}};
    };
    std::vector<Way> w;
    w.push_back({bar(-0.6), {-250, 760, -1350}, {0, 40, -60}});
    w.push_back({bar(2.5), {-900, 640, -1000}, {0, 60, 0}});
    w.push_back(pass(5, "Line07", 30, 260, 170, 110));
    w.push_back(pass(6.6, "Box05", -40, 300, 140, 110));
    w.push_back(pass(8.2, "Line06", 20, 260, 150, 100));
    w.push_back(pass(9.8, "Box07", 40, 250, 130, 120));
    w.push_back(pass(11.4, "Box09", -30, 260, 160, 140));
    w.push_back(pass(13.0, "Line05", -20, 250, 150, 120));
    w.push_back(pass(14.6, "Box01", 10, 260, 190, 60));
    w.push_back({bar(17.3), {560, 980, -1150}, {-40, 0, 60}});
    return w;
  }();
  return ways;
}
P floor_eye(double f) { return through(floor_ways(), f, true); }
P floor_target(double f) { return through(floor_ways(), f, false); }

// Camera01 in the sphere room: in from the wall to a close orbit round the
// blob, pushing in through the breakdown and pulling out on the drop.
double sphere_radius(double f) {
  const double brk = bar_after_part(10, 8), drop = bar_after_part(10, 11);
  const double bar = bar_after_part(10, 1) - bar_after_part(10, 0);
  const double push = smooth((f - brk) / (drop - brk)) * (1 - smooth((f - drop) / (bar * 0.5)));
  const double pull = smooth((f - drop) / (bar * 0.75)) * (1 - smooth((f - drop - 2 * bar) / (2 * bar)));
  return 29 - 3 * push + 14 * pull + 3 * dsin(2 * PI * (f - bar_after_part(10, 0)) / (4 * bar));
}
// The metaballs as the show moves them (scene/blob.cpp): each centre
// coordinate is 13 sin(rate t + phase), each ball's field 8 / distance;
// the surface is where the sum reaches 1.9. Tests hold this against the
// show's own motion.
constexpr double BALL_WAVES[3][3][2] = {
    {{0.03, 0.0}, {0.01, 0.0}, {0.04, 0.0}},
    {{0.04, 1.0}, {0.02, 2.0}, {0.03, -1.0}},
    {{0.01, 3.0}, {0.03, 0.0}, {0.05, -2.0}},
};
double blob_field(P p, double f) {
  double sum = 0;
  for (const auto& ball : BALL_WAVES) {
    const P c{13 * dsin(ball[0][0] * f + ball[0][1]), 13 * dsin(ball[1][0] * f + ball[1][1]),
              13 * dsin(ball[2][0] * f + ball[2][1])};
    sum += 8 / length(p - c);
  }
  return sum;
}

// Camera01's direction from the centre and its orbit radius without regard
// to the balls.
P sphere_direction(double f) {
  const Times t = show_times();
  const double u = (f - t.sphere_from) / double(t.sphere_to - t.sphere_from);
  const double in = smooth(u / 0.1);
  const double angle = radians(30 + 330 * u);
  const double lift = radians(8 + 22 * dsin(2 * PI * u) * in);
  return {dcos(lift) * dsin(angle), dsin(lift), dcos(lift) * dcos(angle)};
}

// How far the orbit must widen at frame f to keep the eye well clear of
// every ball (the field there at most 0.8, under half the surface's), made
// smooth: the widest need within 40 frames, averaged over 40 frames.
constexpr double CLEAR_STEP = 5, CLEAR_REACH = 40;
double sphere_clearance(double f) {
  static const std::vector<double> table = [] {
    const Times t = show_times();
    const double from = t.sphere_from - 2 * CLEAR_REACH, to = t.sphere_to + 80 + 2 * CLEAR_REACH;
    std::vector<double> need;
    for (double g = from; g <= to; g += CLEAR_STEP) {
      const P d = sphere_direction(g);
      double extra = 0;
      while (extra < 40 && blob_field(d * (sphere_radius(g) + extra), g) > 0.8) extra += 0.5;
      need.push_back(extra);
    }
    const int reach = int(CLEAR_REACH / CLEAR_STEP), n = int(need.size());
    std::vector<double> wide(need.size()), smooth_need(need.size());
    for (int i = 0; i < n; ++i)
      for (int k = i - reach; k <= i + reach; ++k)
        if (k >= 0 && k < n && need[size_t(k)] > wide[size_t(i)]) wide[size_t(i)] = need[size_t(k)];
    for (int i = 0; i < n; ++i) {
      double sum = 0;
      for (int k = i - reach; k <= i + reach; ++k) sum += wide[size_t(k < 0 ? 0 : k >= n ? n - 1 : k)];
      smooth_need[size_t(i)] = sum / (2 * reach + 1);
    }
    return smooth_need;
  }();
  const Times t = show_times();
  double x = (f - (t.sphere_from - 2 * CLEAR_REACH)) / CLEAR_STEP;
  x = x < 0 ? 0 : x > double(table.size() - 1) ? double(table.size() - 1) : x;
  const size_t i = size_t(x);
  if (i + 1 >= table.size()) return table.back();
  return table[i] + (table[i + 1] - table[i]) * (x - double(i));
}

P sphere_eye(double f) {
  const Times t = show_times();
  const double u = (f - t.sphere_from) / double(t.sphere_to - t.sphere_from);
  const double in = smooth(u / 0.1);
  // Just inside the wall at first: a camera outside the sphere sees nothing.
  const double radius = 99.8 - in * (99.8 - (sphere_radius(f) + sphere_clearance(f)));
  return sphere_direction(f) * radius;
}
P sphere_target(double f) {
  const Times t = show_times();
  const double u = (f - t.sphere_from) / double(t.sphere_to - t.sphere_from);
  return {3 * dsin(6 * PI * u), 2 * dsin(4 * PI * u), 3 * dcos(5 * PI * u)};
}

template <typename Path>
std::vector<tds::Key> position_keys(Path path, uint32_t from, uint32_t to, uint32_t step) {
  std::vector<tds::Key> keys;
  for (uint32_t f = from;; f += step) {
    if (f > to) f = to;
    keys.push_back(tds::key(f, file_v(path(double(f)))));
    if (f == to) break;
  }
  return keys;
}

// The fighter's place and attitude in the dummy's frame at frame f: a lazy
// sway and bob, banking into the bends, and a barrel roll on the drum fills
// that lead into the second, fifth and last shots' ends.
P fighter_offset(double f) {
  const double sway = dsin(2 * PI * f / 610), bob = dsin(2 * PI * f / 370 + 1);
  return FIGHTER_REST + P{36 * sway, 18 * bob, 0};
}
constexpr double ROLL_FRAMES = 90;
double barrel_roll(double f) {
  const double ends[3] = {bar_after_part(5, 8), bar_after_part(5, 16), bar_after_part(5, 21.75)};
  for (double e : ends) {
    const double s = e - ROLL_FRAMES;
    if (f > s && f < e) return 2 * PI * smooth((f - s) / ROLL_FRAMES);
  }
  return 0;
}
Q fighter_attitude(double f) {
  const double sway_speed = 36 * 2 * PI / 610 * dcos(2 * PI * f / 610);  // units per frame
  const double yaw = datan2(sway_speed, 9.0) * 0.6;
  double bank = -flight_turn(f) * 260 - sway_speed * 0.12;
  bank = bank > 0.9 ? 0.9 : bank < -0.9 ? -0.9 : bank;
  return qmul(qaxis(P{0, 1, 0}, yaw), qaxis(P{0, 0, 1}, bank + barrel_roll(f)));
}

// ---- the chase's shots ---------------------------------------------------------

// Camera02 in the dummy's frame, shot by shot on the tunnel's phrases (bars
// from the start of the flight). Close shots follow the fighter's sway so
// the framing holds; every eye stays within 150 units of the axis.
struct Shot {
  double from_bar;
  P (*eye)(double f, double s);     // s: 0 -> 1 through the shot
  P (*target)(double f, double s);
};
P follow(double f, P offset) { return fighter_offset(f) + offset; }
// 1. The chase: high behind, looking down past the fighter to the floor.
P chase_eye(double f, double s) { return follow(f, P{0, 62 - 8 * s, -175 + 40 * s}); }
P chase_target(double f, double) { return follow(f, P{0, -40, 150}); }
// 2. Side profile, drifting from the front quarter to abeam, the far wall behind.
P side_eye(double f, double s) {
  const P at = fighter_offset(f);
  return P{125, at.y + 20, at.z + 70 - 90 * s};
}
P side_target(double f, double s) { return follow(f, P{-30, -15, 15 - 20 * s}); }
// 3. Head-on from low on the left, the upper wall behind.
P head_eye(double f, double s) {
  const P at = fighter_offset(f);
  return P{-55 + 0.4 * at.x, -62, at.z + 130 - 25 * s};
}
P head_target(double f, double) { return follow(f, P{10, 10, -10}); }
// 4. The break: a close fly-by from ahead to behind along the right side.
P flyby_eye(double f, double s) {
  const P at = fighter_offset(f);
  return P{at.x + 62, at.y + 22, at.z + 190 - 330 * s};
}
P flyby_target(double f, double s) { return follow(f, P{-10, -4, 70 - 140 * s}); }
// 5. The riser: low on the left rear quarter, climbing.
P rise_eye(double f, double s) {
  const P at = fighter_offset(f);
  return P{-80, -90 + 120 * s, at.z - 130 - 20 * s};
}
P rise_target(double f, double) { return follow(f, P{15, 0, 40}); }
// 6. The re-entry: a pull-back from close behind to far above and behind,
// then a slow return as the flight ends.
double pull_away(double s) { return smooth(s * 3.5) - 0.7 * smooth((s - 0.4) / 0.6); }
P pull_eye(double f, double s) {
  const double away = pull_away(s);
  return follow(f, P{0, 30 + 90 * away, -110 - 260 * away}) - P{fighter_offset(f).x * away, 0, 0};
}
P pull_target(double f, double s) {
  const double away = pull_away(s);
  return follow(f, P{0, -20 - 70 * away, 200}) - P{fighter_offset(f).x * away, 0, 0};
}
const Shot SHOTS[] = {
    {0, chase_eye, chase_target},  {4, side_eye, side_target},   {8, head_eye, head_target},
    {12, flyby_eye, flyby_target}, {14, rise_eye, rise_target}, {16, pull_eye, pull_target},
};
constexpr int SHOT_COUNT = sizeof(SHOTS) / sizeof(SHOTS[0]);

// Where Light01 sits for a camera at `eye` looking at the fighter: behind
// the camera and a little above, so every face the camera sees gets light.
P key_light(double f, P eye) {
  const P at = fighter_offset(f);
  return at + unit(eye - at) * 350 + P{0, 80, 0};
}

}  // namespace

namespace {

// Camera02's eye and target and Light01, keyed shot by shot in the dummy's
// frame. A cut is a pair of keys on one frame: the loader never blends
// across it, so the picture jumps from one shot to the next between two
// frames. The keys either side of the pair take their tangents from their
// own shot only (bias), so neither shot's path bends towards the other.
struct ChaseKeys {
  std::vector<tds::Key> eye, target, light;
};
ChaseKeys chase_keys(uint32_t from, uint32_t to) {
  ChaseKeys k;
  for (int i = 0; i < SHOT_COUNT; ++i) {
    const uint32_t a = i == 0 ? from : uint32_t(std::lrint(bar_after_part(5, SHOTS[i].from_bar)));
    const uint32_t b = i + 1 < SHOT_COUNT
                           ? uint32_t(std::lrint(bar_after_part(5, SHOTS[i + 1].from_bar)))
                           : to;
    for (uint32_t f = a;; f += 20) {
      if (f > b || (f != a && b - f < 8)) f = b;
      const double s = double(f - a) / double(b - a);
      const P eye = SHOTS[i].eye(f, s);
      tds::Key ke = tds::key(f, file_v(eye)), kt = tds::key(f, file_v(SHOTS[i].target(f, s))),
               kl = tds::key(f, file_v(key_light(f, eye)));
      for (tds::Key* key : {&ke, &kt, &kl}) {
        if (f == a && i > 0) {  // the later key of a cut: leaves along its own shot
          key->flags = 0x5;
          key->params = {0.5f, 0, -1, 0, 0};
        } else if (f == b && i + 1 < SHOT_COUNT) {  // the earlier one: arrives along its shot
          key->flags = 0x5;
          key->params = {0.5f, 0, 1, 0, 0};
        }
      }
      k.eye.push_back(ke);
      k.target.push_back(kt);
      k.light.push_back(kl);
      if (f == b) break;
    }
  }
  return k;
}

}  // namespace

std::vector<uint32_t> chase_cuts() {
  std::vector<uint32_t> cuts;
  for (int i = 1; i < SHOT_COUNT; ++i) cuts.push_back(uint32_t(std::lrint(bar_after_part(5, SHOTS[i].from_bar))));
  return cuts;
}

Times show_times() {
  using timeline::part_end_units;
  Times t;
  t.tunnel_from = uint32_t(std::ceil(part_end_units(4))) + BOUNDARY_MARGIN;
  t.tunnel_to = uint32_t(std::floor(part_end_units(7))) - BOUNDARY_MARGIN;
  // Part 7 is black before its end: the sculptures may stand there already,
  // so they are in place on part 8's first frame however late its sync comes.
  t.floor_from = uint32_t(std::floor(part_end_units(7)));
  t.floor_to = uint32_t(std::floor(part_end_units(9))) - BOUNDARY_MARGIN;
  t.sphere_from = uint32_t(std::ceil(part_end_units(9))) + BOUNDARY_MARGIN;
  t.sphere_to = uint32_t(std::floor(part_end_units(12))) - BOUNDARY_MARGIN;
  return t;
}

// Twenty and a half segments: the end of the table stays ahead of the
// camera when the tunnel fades out.
double flight_distance() { return 20.5 * TUNNEL_SEGMENT_LENGTH; }

P tunnel_axis_point(double s) {
  const double length = TUNNEL_SEGMENT_LENGTH;
  int i = 2 + int(std::floor(s / length));
  i = i < 0 ? 0 : i >= TUNNEL_SEGMENTS ? TUNNEL_SEGMENTS - 1 : i;
  const double along = s - (i - 2) * length;
  const TunnelSegment& seg = tunnel_segments[i];
  return P{seg.start.x, seg.start.y, seg.start.z} + P{seg.dir.x, seg.dir.y, seg.dir.z} * along;
}

tds::Scene show_scene() {
  tunnel_build_chain();
  const Times t = show_times();
  tds::Scene scene;
  scene.segment = std::pair<uint32_t, uint32_t>{0, 10280};

  // Nodes, parents first: the dummy, then objects, cameras with targets, lights.
  uint16_t id = 0;
  const uint16_t dummy_id = id;
  tds::Node dummy = tds::node(tds::OBJECT_NODE, "$$$DUMMY", -1, id++);
  std::vector<std::pair<uint32_t, Q>> dummy_turns;
  const uint32_t flight_end = t.tunnel_to + 20;
  for (uint32_t f = t.tunnel_from;; f += 20) {
    if (f > flight_end) f = flight_end;
    const double s = flight_at(f);
    dummy.position.push_back(tds::key(f, file_v(tunnel_axis_point(s))));
    dummy_turns.push_back({f, qlook(flight_heading(s), 0)});
    if (f == flight_end) break;
  }
  dummy.rotation = rotation_track(dummy_turns);
  scene.nodes.push_back(dummy);

  // The floor set.
  const std::vector<uint32_t> floor_hide = {
      uint32_t(std::floor(timeline::part_end_units(4))) - BOUNDARY_MARGIN, t.floor_from, t.floor_to};
  for (const Sculpture& s : SCULPTURES) {
    const P place = sculpture_place(s);
    scene.meshes.push_back(sculpture_mesh(s.name).mesh(s.name, place));
    tds::Node n = tds::node(tds::OBJECT_NODE, s.name, -1, id++);
    n.position.push_back(tds::key(0, file_v(place)));
    const Q base = qaxis(P{0, 1, 0}, radians(s.yaw_deg));
    std::vector<std::pair<uint32_t, Q>> turns;
    if (s.spin != 0) {
      for (uint32_t f = t.floor_from; f <= t.floor_to + 100; f += 100)
        turns.push_back({f, qmul(qaxis(P{0, 1, 0}, radians(s.spin * (f - t.floor_from))), base)});
    } else {
      turns.push_back({0, base});
    }
    n.rotation = rotation_track(turns);
    n.hide = floor_hide;
    scene.nodes.push_back(n);
  }

  // The blob: hidden until the sphere room.
  scene.meshes.push_back(blob_stand_in().mesh("blob01", P{0, 0, 0}));
  tds::Node blob = tds::node(tds::OBJECT_NODE, "blob01", -1, id++);
  blob.position.push_back(tds::key(0, {0, 0, 0}));
  blob.hide = {0, t.sphere_from, t.sphere_to};
  scene.nodes.push_back(blob);

  // The fighter, carried by the dummy.
  scene.meshes.push_back(fighter().mesh("fighter-1", P{0, 0, 0}));
  tds::Node craft = tds::node(tds::OBJECT_NODE, "fighter-1", int16_t(dummy_id), id++);
  std::vector<std::pair<uint32_t, Q>> attitude;
  for (uint32_t f = t.tunnel_from; f <= flight_end; f += 10) {
    if (f % 20 == t.tunnel_from % 20) craft.position.push_back(tds::key(f, file_v(fighter_offset(f))));
    attitude.push_back({f, fighter_attitude(f)});
  }
  craft.rotation = rotation_track(attitude);
  craft.hide = {0, t.tunnel_from, t.tunnel_to};
  scene.nodes.push_back(craft);

  // Cameras, in the loader's order: the sphere room's, the floor's, the chase.
  auto camera = [&](const std::string& name, int16_t parent, std::vector<tds::Key> eye,
                    std::vector<tds::Key> target, P eye0, P target0) {
    tds::Camera c;
    c.name = name;
    c.position = file_p(eye0);
    c.target = file_p(target0);
    c.lens = 50;
    scene.cameras.push_back(c);
    tds::Node n = tds::node(tds::CAMERA_NODE, name, parent, id++);
    n.position = std::move(eye);
    scene.nodes.push_back(n);
    tds::Node tn = tds::node(tds::TARGET_NODE, name, parent, id++);
    tn.position = std::move(target);
    scene.nodes.push_back(tn);
  };
  camera("Camera01", -1, position_keys(sphere_eye, t.sphere_from, t.sphere_to + 40, 40),
         position_keys(sphere_target, t.sphere_from, t.sphere_to + 40, 40),
         sphere_eye(t.sphere_from), sphere_target(t.sphere_from));
  camera("Camera03", -1, position_keys(floor_eye, t.floor_from - 40, t.floor_to + 40, 40),
         position_keys(floor_target, t.floor_from - 40, t.floor_to + 40, 40),
         floor_eye(t.floor_from), floor_target(t.floor_from));
  const P start = tunnel_axis_point(0);
  const Q start_turn = qlook(flight_heading(0), 0);
  ChaseKeys chase = chase_keys(t.tunnel_from, flight_end);
  const P eye0 = SHOTS[0].eye(t.tunnel_from, 0), target0 = SHOTS[0].target(t.tunnel_from, 0);
  camera("Camera02", int16_t(dummy_id), std::move(chase.eye), std::move(chase.target),
         start + qrotate(start_turn, eye0), start + qrotate(start_turn, target0));

  // Lights: Light01 rides with the fighter on the camera's side of it; the
  // rest are far away above the sets (only direction counts, and at this
  // distance it is the same all over a set): a warm key, cool fills round
  // it and one overhead, so every face the cameras see is lit.
  struct LightDef {
    const char* name;
    double azimuth, elevation;  // degrees; azimuth from +z towards +x
    P color;
  };
  const LightDef lights[6] = {
      {"Light01", 0, 0, {1.0, 1.0, 0.9}},
      {"Light02", 40, 42, {1.0, 0.78, 0.45}},
      {"Light03", 150, 28, {0.45, 0.7, 1.0}},
      {"Light04", 255, 24, {0.6, 0.6, 1.0}},
      {"Light05", 200, 82, {0.55, 0.6, 0.75}},
      {"Light06", 310, 30, {0.85, 0.65, 0.7}},
  };
  constexpr double FAR = 100000;
  for (int i = 0; i < 6; ++i) {
    const LightDef& d = lights[i];
    const double az = radians(d.azimuth), el = radians(d.elevation);
    const P place = i == 0 ? key_light(t.tunnel_from, eye0)
                           : P{FAR * dcos(el) * dsin(az), FAR * dsin(el), FAR * dcos(el) * dcos(az)};
    tds::Light l;
    l.name = d.name;
    l.position = file_p(i == 0 ? start + qrotate(start_turn, place) : place);
    l.color = tds::P3{float(d.color.x), float(d.color.y), float(d.color.z)};
    scene.lights.push_back(l);
    tds::Node n = tds::node(tds::LIGHT_NODE, l.name, i == 0 ? int16_t(dummy_id) : int16_t(-1), id++);
    if (i == 0) {
      n.position = std::move(chase.light);
    } else {
      n.position.push_back(tds::key(0, file_v(place)));
    }
    scene.nodes.push_back(n);
  }
  return scene;
}

std::vector<uint8_t> show_scene_3ds() { return tds::write(show_scene()); }

}  // namespace scene_gen
