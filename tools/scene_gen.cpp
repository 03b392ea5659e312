// The show's scene. Everything is built in the show's axes (y up, cameras
// looking along +z) and turned into the file's axes (z up) only when
// written. Angles use the composer's series functions and a series
// arctangent, so the bytes are the same on every platform.
#include "tools/scene_gen.h"

#include <algorithm>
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
  // Squeezes every mapping coordinate into one square patch of the
  // texture, `size` wide from (u0, v0): the patch's colours are the ones the
  // set's lights are made for.
  void map_into(double u0, double v0, double size) {
    double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
    for (const auto& t : uv)
      for (int k = 0; k < 2; ++k) lo[k] = std::min(lo[k], double(t[size_t(k)])), hi[k] = std::max(hi[k], double(t[size_t(k)]));
    const double span = std::max({hi[0] - lo[0], hi[1] - lo[1], 1e-9});
    for (auto& t : uv) t = {float(u0 + (t[0] - lo[0]) / span * size), float(v0 + (t[1] - lo[1]) / span * size)};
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
  // The bright pink and lavender patch: under the warm lights it reads as
  // orange and peach against the violet and blue tunnel.
  m.map_into(0.38, 0.26, 0.24);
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
  // The light cyan and lavender middle of the texture: under the cold
  // lights it reads as azure and blue over the violet and olive ground.
  m.map_into(0.25, 0.37, 0.38);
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
// event: shots follow the music's phrases, wherever the timeline puts them
// and however long its rows last.
double bar_after_part(int part, double bar) {
  const double row = timeline::EVENTS[timeline::part_end_event(part)].row + bar * 16;
  const int whole = int(std::floor(row));
  const double a = timeline::row_units(whole), b = timeline::row_units(whole + 1);
  return a + (b - a) * (row - whole);
}
// The frame of a cut: the bar line's, rounded (the picture jumps when the
// clock rounds to it, within half a frame of the bar line).
uint32_t cut_frame(int part, double bar) { return uint32_t(std::lrint(bar_after_part(part, bar))); }

// ---- shots ---------------------------------------------------------------------------

// Keys for several tracks over consecutive shots: bounds[i] to bounds[i+1]
// is shot i; value(i, f, s, out) gives each track's point at frame f, s
// running 0 -> 1 through the shot. A key every `step` frames; a cut is a
// pair of keys on one frame, the earlier shot's last and the next one's
// first: the loader never blends across it, so the picture jumps between
// two frames. The keys either side of the pair take their tangents from
// their own shot only (bias), so neither shot's path bends towards the
// other.
template <typename Value>
std::vector<std::vector<tds::Key>> cut_keys(const std::vector<uint32_t>& bounds, size_t tracks, uint32_t step,
                                            Value value) {
  std::vector<std::vector<tds::Key>> keys(tracks);
  std::vector<P> out(tracks);
  const size_t shots = bounds.size() - 1;
  for (size_t i = 0; i < shots; ++i) {
    const uint32_t a = bounds[i], b = bounds[i + 1];
    for (uint32_t f = a;; f += step) {
      if (f > b || (f != a && b - f < step / 2)) f = b;
      value(i, double(f), double(f - a) / double(b - a), out);
      for (size_t k = 0; k < tracks; ++k) {
        tds::Key key = tds::key(f, file_v(out[k]));
        if (f == a && i > 0) {  // the later key of a cut: leaves along its own shot
          key.flags = 0x5;
          key.params = {0.5f, 0, -1, 0, 0};
        } else if (f == b && i + 1 < shots) {  // the earlier one: arrives along its shot
          key.flags = 0x5;
          key.params = {0.5f, 0, 1, 0, 0};
        }
        keys[k].push_back(key);
      }
      if (f == b) break;
    }
  }
  return keys;
}

// ---- the lights -------------------------------------------------------------------------

// Six point lights; only their direction counts (the renderer has no fall-
// off), and their colours hold for the whole show, so each set has lights
// of its own and the others are put out of the way: far behind the subject
// as the camera sees it, where they reach no face the camera sees but a
// thin rim along the outline. Light01 rides with the fighter (the dummy
// carries it), the rest stand far away in the world.
enum LightRole { FIGHTER_KEY, FIGHTER_FILL, FLOOR_KEY, FLOOR_FILL, FLOOR_TOP, FIGHTER_TOP, LIGHT_COUNT };
struct LightDef {
  const char* name;
  P color;
};
// The tunnel's walls are violet, blue and olive: the fighter takes a warm
// amber key with an orange fill and a golden top light. The floor's
// sculptures, over the violet and olive ground, take a cold sky-blue key,
// an aqua fill and a pale blue top light.
const LightDef LIGHTS[LIGHT_COUNT] = {
    {"Light01", {1.0, 0.66, 0.30}}, {"Light02", {0.95, 0.42, 0.16}}, {"Light03", {0.30, 0.70, 1.0}},
    {"Light04", {0.20, 0.90, 0.75}}, {"Light05", {0.45, 0.60, 0.95}}, {"Light06", {0.80, 0.60, 0.25}},
};
constexpr double FAR = 100000;

// A direction turned from `back` (towards the camera) by `side` degrees
// about the vertical and raised by `lift` degrees.
P light_from(P back, double side, double lift) {
  const double a = datan2(back.x, back.z) + radians(side);
  const double flat = std::sqrt(back.x * back.x + back.z * back.z);
  const double e = datan2(back.y, flat) + radians(lift);
  return P{dcos(e) * dsin(a), dsin(e), dcos(e) * dcos(a)};
}

// ---- the flight ---------------------------------------------------------------------------

// The fighter's resting place in the dummy's frame at frame f: a lazy sway
// and bob. The chase cameras frame this.
P fighter_rest(double f) {
  const double sway = dsin(2 * PI * f / 610), bob = dsin(2 * PI * f / 370 + 1);
  return FIGHTER_REST + P{36 * sway, 18 * bob, 0};
}
// The entrance: as the chase begins the fighter comes from below and
// behind the camera and overtakes it into its place.
constexpr double ENTRANCE_FRAMES = 110;
// It begins before part 6, where the script does not draw the scene, so
// that part 6's first frame finds it coming up into the frame.
double entrance_from() { return bar_after_part(5, 0) - 62; }
P fighter_entrance(double f) {
  const double u = smooth((f - entrance_from()) / ENTRANCE_FRAMES);
  return P{45, -70, -340} * (1 - u);
}
P fighter_offset(double f) { return fighter_rest(f) + fighter_entrance(f); }

// A barrel roll on the drum fills that lead into the cut to the credits,
// the re-entry and the end.
constexpr double ROLL_FRAMES = 90;
double barrel_roll(double f) {
  const double ends[3] = {bar_after_part(5, 6), bar_after_part(5, 16), bar_after_part(5, 21.75)};
  for (double e : ends) {
    const double s = e - ROLL_FRAMES;
    if (f > s && f < e) return 2 * PI * smooth((f - s) / ROLL_FRAMES);
  }
  return 0;
}
// Banking into the bends and the sway, and nosing up out of the entrance.
Q fighter_attitude(double f) {
  const double sway_speed = 36 * 2 * PI / 610 * dcos(2 * PI * f / 610);  // units per frame
  const double yaw = datan2(sway_speed, 9.0) * 0.6;
  double bank = -flight_turn(f) * 260 - sway_speed * 0.12;
  bank = bank > 0.9 ? 0.9 : bank < -0.9 ? -0.9 : bank;
  const double u = (f - entrance_from()) / ENTRANCE_FRAMES;
  const double climb = u > 0 && u < 1 ? -0.35 * dsin(PI * u) : 0;
  return qmul(qmul(qaxis(P{0, 1, 0}, yaw), qaxis(P{1, 0, 0}, climb)), qaxis(P{0, 0, 1}, bank + barrel_roll(f)));
}

// ---- the chase's shots --------------------------------------------------------------------

// Camera02 in the dummy's frame, shot by shot on the tunnel's phrases (bars
// from the start of the flight). The cameras frame the fighter's resting
// place, so they hold still while it flies in; every eye stays within 150
// units of the axis.
struct Shot {
  double from_bar;
  P (*eye)(double f, double s);  // s: 0 -> 1 through the shot
  P (*target)(double f, double s);
};
P follow(double f, P offset) { return fighter_rest(f) + offset; }
// 1. The chase: high behind, looking down past the fighter, which flies in
// under the camera; late in the shot the camera drifts to the left rear
// quarter.
P chase_eye(double f, double s) {
  const double drift = smooth((s - 0.45) / 0.55);
  return follow(f, P{-75 * drift, 62 - 22 * drift, -175 + 35 * drift});
}
P chase_target(double f, double s) { return follow(f, P{25 * smooth((s - 0.45) / 0.55), -40, 150}); }
// 2. Under the credits: head-on from low on the left, drifting across to
// the right, the upper wall behind; slow, so the names can be read.
P head_eye(double f, double s) {
  const P at = fighter_rest(f);
  return P{-70 + 120 * s + 0.4 * at.x, -62 + 8 * s, at.z + 132 - 12 * s};
}
P head_target(double f, double s) { return follow(f, P{10 - 20 * s, 10, -10}); }
// 3. The break: a close fly-by from ahead to behind along the right side.
P flyby_eye(double f, double s) {
  const P at = fighter_rest(f);
  return P{at.x + 62, at.y + 22, at.z + 170 - 310 * s};
}
P flyby_target(double f, double s) { return follow(f, P{-10, -4, 60 - 130 * s}); }
// 4. The riser: low on the left rear quarter, climbing.
P rise_eye(double f, double s) {
  const P at = fighter_rest(f);
  return P{-80, -90 + 120 * s, at.z - 130 - 20 * s};
}
P rise_target(double f, double) { return follow(f, P{15, 0, 40}); }
// 5. The re-entry on the crash: close behind and below on the left, the
// fighter large, the tunnel streaming past.
P low_eye(double f, double s) { return follow(f, P{-55 + 25 * s, -38 + 6 * s, -120 - 10 * s}); }
P low_target(double f, double) { return follow(f, P{5, 8, 110}); }
// 6. The one wide: far behind and above, the fighter small in the tube
// ahead, as the flight ends and the picture fades.
P wide_eye(double f, double s) {
  return follow(f, P{0, 70 + 20 * s, -330 - 60 * s}) - P{fighter_rest(f).x * 0.8, 0, 0};
}
P wide_target(double f, double) { return follow(f, P{0, -35, 220}) - P{fighter_rest(f).x * 0.8, 0, 0}; }
const Shot SHOTS[] = {
    {0, chase_eye, chase_target},  {6, head_eye, head_target},   {12, flyby_eye, flyby_target},
    {14, rise_eye, rise_target}, {16, low_eye, low_target},    {19, wide_eye, wide_target},
};
constexpr int SHOT_COUNT = sizeof(SHOTS) / sizeof(SHOTS[0]);

// Light01, the fighter's key, for a camera at `eye` (dummy frame): behind
// the camera and a little above, so every face the camera sees gets light.
P key_light(double f, P eye) {
  const P at = fighter_offset(f);
  return at + unit(eye - at) * 350 + P{0, 80, 0};
}

// The dummy's place and turn in the world at frame f.
struct Frame3 {
  P origin;
  Q turn;
  P world(P local) const { return origin + qrotate(turn, local); }
};
Frame3 dummy_at(double f) {
  const double s = flight_at(f);
  return {tunnel_axis_point(s), qlook(flight_heading(s), 0)};
}

// ---- the floor's shots ------------------------------------------------------------------

P piece(const char* name) {
  for (const Sculpture& s : SCULPTURES)
    if (std::string(name) == s.name) return sculpture_place(s);
  return P{0, 0, 0};
}

// Camera03 on the floor, shot by shot on the floor's phrases. An arc round
// one piece (or, without one, round the middle of the field): the eye
// `radius` from it at `height`, swinging from `from_deg` to `to_deg` (0: on
// the side away from the middle, positive to the right; round the middle:
// from +z towards +x), looking at the piece `look` units up; each pair eases
// from its first to its second number through the shot.
struct Arc {
  const char* subject;
  double from_bar;
  double from_deg, to_deg, radius0, radius1, height0, height1, look0, look1;
};
const Arc FLOOR_SHOTS[] = {
    // 1. Low on the stepped centrepiece, the field standing behind it.
    {"Box01", -0.6, -35, 25, 430, 340, 150, 140, 20, 15},
    // 2. The lead comes in: the first arch, whole, from outside the field.
    {"Box05", 4, 40, -20, 440, 390, 240, 215, 60, 70},
    // 3. The turning band, low, swinging the other way.
    {"Line05", 8, 40, -25, 300, 270, 170, 200, 60, 80},
    // 4. The crash and the duet: up and round over the whole field.
    {nullptr, 12, 100, 220, 720, 430, 230, 900, 0, 0},
    // 5. Low on the far arch as the picture turns white.
    {"Box07", 16, -25, 5, 470, 430, 230, 210, 80, 80},
};
constexpr int FLOOR_SHOT_COUNT = sizeof(FLOOR_SHOTS) / sizeof(FLOOR_SHOTS[0]);

void floor_camera(size_t shot, double s, P* eye, P* target) {
  const Arc& a = FLOOR_SHOTS[shot];
  const double u = smooth(s) * 0.7 + s * 0.3;  // eased, never still
  auto mix = [u](double x, double y) { return x + (y - x) * u; };
  const P at = a.subject ? piece(a.subject) : P{0, 0, 0};
  const double away = datan2(at.x, at.z) + radians(mix(a.from_deg, a.to_deg)), r = mix(a.radius0, a.radius1);
  *eye = at + P{r * dsin(away), mix(a.height0, a.height1), r * dcos(away)};
  *target = at + P{0, mix(a.look0, a.look1), 0};
}

// ---- the sphere room's shots -----------------------------------------------------------

// The metaballs as the show moves them (scene/blob.cpp): each centre
// coordinate is 13 sin(rate t + phase), each ball's field 8 / distance;
// the surface is where the sum reaches 1.9. Tests hold this against the
// show's own motion.
constexpr double BALL_WAVES[3][3][2] = {
    {{0.03, 0.0}, {0.01, 0.0}, {0.04, 0.0}},
    {{0.04, 1.0}, {0.02, 2.0}, {0.03, -1.0}},
    {{0.01, 3.0}, {0.03, 0.0}, {0.05, -2.0}},
};
P ball_centre(int i, double f) {
  const auto& b = BALL_WAVES[i];
  return {13 * dsin(b[0][0] * f + b[0][1]), 13 * dsin(b[1][0] * f + b[1][1]), 13 * dsin(b[2][0] * f + b[2][1])};
}
double blob_field(P p, double f) {
  double sum = 0;
  for (int i = 0; i < 3; ++i) sum += 8 / length(p - ball_centre(i, f));
  return sum;
}

// Points on the blob's surface at frame f: from each ball's centre outwards
// along 26 directions to where the field falls below the surface's.
std::vector<P> blob_outline(double f) {
  std::vector<P> out;
  for (int i = 0; i < 3; ++i) {
    const P c = ball_centre(i, f);
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          if (!dx && !dy && !dz) continue;
          const P d = unit(P{double(dx), double(dy), double(dz)});
          double r = 1;
          while (r < 40 && blob_field(c + d * r, f) >= 1.9) r += 0.5;
          out.push_back(c + d * r);
        }
  }
  return out;
}

// Camera01 in the sphere room, shot by shot on the room's phrases: round
// the blob's middle at an azimuth and lift that sweep through the shot, no
// nearer than `near` (and no nearer than keeps the whole blob inside 90 %
// of the frame), no farther than `far` and always inside the sphere.
struct Orbit {
  double from_bar;  // after part 9's end (the fade in from white)
  double az0, az1, lift0, lift1, near0, near1, far;
};
const Orbit SPHERE_SHOTS[] = {
    // 1. In from the wall, wide and centred, as the room comes out of white.
    {0, 30, 80, 10, 18, 110, 0, 200},
    // 2. The theme's second half: close, circling from above.
    {4.75, 150, 235, 28, 12, 0, 0, 80},
    // 3. The breakdown: wide and slow, low under the blob.
    {8.75, 300, 320, -30, -22, 75, 78, 92},
    // 4. The drop: close and fast, from the other side.
    {11.75, 120, 250, 5, 20, 0, 0, 80},
    // 5. The duet: low, circling back the other way.
    {16.75, 40, -40, -14, -4, 0, 0, 80},
    // 6. The last phrase: rising out and away as the room turns white.
    {20.75, 200, 240, 20, 45, 30, 62, 92},
};
constexpr int SPHERE_SHOT_COUNT = sizeof(SPHERE_SHOTS) / sizeof(SPHERE_SHOTS[0]);

// The blob's middle (the centre of its outline's box) at frame f.
P blob_middle(double f) {
  P lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
  for (const P& p : blob_outline(f)) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  return (lo + hi) * 0.5;
}

// Distance from `at` along `back` at which the outline fits inside `margin`
// of the frame (the renderer's 256-pixel focal length).
double fit_distance(const std::vector<P>& outline, P at, P back, double margin) {
  const P fwd = back * -1.0;
  const P right = unit(cross(P{0, 1, 0}, fwd)), up = cross(fwd, right);
  double lo = 5, hi = 200;
  for (int k = 0; k < 30; ++k) {
    const double d = (lo + hi) / 2;
    const P eye = at + back * d;
    bool fits = true;
    for (const P& p : outline) {
      const P v = p - eye;
      const double z = dot(v, fwd);
      if (z < 2 || std::fabs(dot(v, right)) * 256 / z > 160 * margin ||
          std::fabs(dot(v, up)) * 256 / z > 120 * margin) {
        fits = false;
        break;
      }
    }
    (fits ? hi : lo) = d;
  }
  return hi;
}

// Camera01's eye and target at frame f of sphere shot `shot` (s through it):
// the orbit's direction, the blob's middle (averaged over 40 frames), and a
// distance that keeps the blob whole: the widest the fit needs within 30
// frames, averaged over 30 frames, so it eases in and out.
struct SphereView {
  P eye, target;
};
class SphereCamera {
 public:
  SphereCamera(const std::vector<uint32_t>& bounds) : bounds_(bounds) {
    from_ = double(bounds.front()) - 60;
    for (double g = from_; g <= double(bounds.back()) + 60; g += STEP) {
      outlines_.push_back(blob_outline(g));
      middles_.push_back(blob_middle(g));
    }
  }
  SphereView at(size_t shot, double f) const {
    const P target = middle(f);
    const P back = direction(shot, f);
    double need = 0;
    int n = 0;
    for (double g = f - 15; g <= f + 15; g += STEP, ++n) {
      double widest = 0;
      for (double h = g - 15; h <= g + 15; h += STEP) widest = std::max(widest, fit(shot, h));
      need += widest;
    }
    need /= n;
    const Orbit& o = SPHERE_SHOTS[shot];
    const double s = progress(shot, f);
    double d = std::max(need, o.near0 + (o.near1 - o.near0) * s);
    // Inside the sphere, and no farther than the shot wants.
    const double tb = dot(target, back);
    const double wall = -tb + std::sqrt(tb * tb - dot(target, target) + WALL * WALL);
    d = std::min({d, o.far, wall});
    return {target + back * d, target};
  }

 private:
  static constexpr double STEP = 5, WALL = 99.8;
  const std::vector<uint32_t>& bounds_;
  double from_;
  std::vector<std::vector<P>> outlines_;
  std::vector<P> middles_;

  size_t index(double g) const {
    const double x = (g - from_) / STEP;
    return size_t(std::max(0.0, std::min(double(middles_.size() - 1), std::floor(x + 0.5))));
  }
  double progress(size_t shot, double f) const {
    return (f - bounds_[shot]) / double(bounds_[shot + 1] - bounds_[shot]);
  }
  P direction(size_t shot, double f) const {
    const Orbit& o = SPHERE_SHOTS[shot];
    const double s = std::max(0.0, std::min(1.0, progress(shot, f)));
    const double u = smooth(s) * 0.6 + s * 0.4;
    const double az = radians(o.az0 + (o.az1 - o.az0) * u), lift = radians(o.lift0 + (o.lift1 - o.lift0) * u);
    return {dcos(lift) * dsin(az), dsin(lift), dcos(lift) * dcos(az)};
  }
  P middle(double f) const {
    P sum{0, 0, 0};
    int n = 0;
    for (double g = f - 20; g <= f + 20; g += STEP, ++n) sum = sum + middles_[index(g)];
    return sum * (1.0 / n);
  }
  double fit(size_t shot, double g) const {
    return fit_distance(outlines_[index(g)], middle(g), direction(shot, g), 0.9);
  }
};

}  // namespace

std::vector<uint32_t> chase_cuts() {
  std::vector<uint32_t> cuts;
  for (int i = 1; i < SHOT_COUNT; ++i) cuts.push_back(cut_frame(5, SHOTS[i].from_bar));
  return cuts;
}
std::vector<uint32_t> floor_cuts() {
  std::vector<uint32_t> cuts;
  for (int i = 1; i < FLOOR_SHOT_COUNT; ++i) cuts.push_back(cut_frame(7, FLOOR_SHOTS[i].from_bar));
  return cuts;
}
std::vector<uint32_t> sphere_cuts() {
  std::vector<uint32_t> cuts;
  for (int i = 1; i < SPHERE_SHOT_COUNT; ++i) cuts.push_back(cut_frame(9, SPHERE_SHOTS[i].from_bar));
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
    const double entering = (f - entrance_from()) / ENTRANCE_FRAMES;
    if (f % 20 == t.tunnel_from % 20 || (entering > -0.2 && entering < 1.2))
      craft.position.push_back(tds::key(f, file_v(fighter_offset(f))));
    attitude.push_back({f, fighter_attitude(f)});
  }
  craft.rotation = rotation_track(attitude);
  craft.hide = {0, t.tunnel_from, t.tunnel_to};
  scene.nodes.push_back(craft);

  // The shots' bounds: the chase from the flight's start, the floor from
  // just before its part, the sphere room from its fade in.
  std::vector<uint32_t> chase{t.tunnel_from}, floor{t.floor_from - 40}, room{t.sphere_from};
  for (uint32_t c : chase_cuts()) chase.push_back(c);
  for (uint32_t c : floor_cuts()) floor.push_back(c);
  for (uint32_t c : sphere_cuts()) room.push_back(c);
  chase.push_back(flight_end);
  floor.push_back(t.floor_to + 40);
  room.push_back(t.sphere_to + 40);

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
  const SphereCamera sphere(room);
  auto room_keys = cut_keys(room, 2, 20, [&](size_t i, double f, double, std::vector<P>& out) {
    const SphereView v = sphere.at(i, f);
    out[0] = v.eye;
    out[1] = v.target;
  });
  const SphereView room0 = sphere.at(0, room.front());
  camera("Camera01", -1, std::move(room_keys[0]), std::move(room_keys[1]), room0.eye, room0.target);
  auto floor_keys = cut_keys(floor, 2, 20, [&](size_t i, double, double s, std::vector<P>& out) {
    floor_camera(i, s, &out[0], &out[1]);
  });
  P floor_eye0, floor_target0;
  floor_camera(0, 0, &floor_eye0, &floor_target0);
  camera("Camera03", -1, std::move(floor_keys[0]), std::move(floor_keys[1]), floor_eye0, floor_target0);
  auto chase_track = cut_keys(chase, 2, 20, [&](size_t i, double f, double s, std::vector<P>& out) {
    out[0] = SHOTS[i].eye(f, s);
    out[1] = SHOTS[i].target(f, s);
  });
  const Frame3 start = dummy_at(t.tunnel_from);
  const P eye0 = SHOTS[0].eye(t.tunnel_from, 0), target0 = SHOTS[0].target(t.tunnel_from, 0);
  camera("Camera02", int16_t(dummy_id), std::move(chase_track[0]), std::move(chase_track[1]), start.world(eye0),
         start.world(target0));

  // Lights: the tunnel's from the flight's start until the fighter hides
  // (part 7 is black by then), then the floor's; the sphere room's blob is
  // drawn unlit, so nothing is lit there. Light01 is keyed in the dummy's
  // frame, which holds its last place after the flight.
  const uint32_t to_floor = t.tunnel_to + 1;
  std::vector<uint32_t> lit(chase.begin(), chase.end() - 1);
  lit.push_back(to_floor);
  const size_t floor_first = lit.size() - 1;
  for (size_t i = 1; i < floor.size(); ++i) lit.push_back(floor[i]);
  const Frame3 last = dummy_at(flight_end);
  auto light_keys = cut_keys(lit, LIGHT_COUNT, 40, [&](size_t i, double f, double s, std::vector<P>& out) {
    if (i < floor_first) {
      const Frame3 d = dummy_at(f);
      const P eye = SHOTS[i].eye(f, s), at = fighter_offset(f), back = unit(eye - at);
      const P behind = d.world(at) + qrotate(d.turn, back * -1.0) * FAR;
      out[FIGHTER_KEY] = key_light(f, eye);
      out[FIGHTER_FILL] = d.world(at) + qrotate(d.turn, light_from(back, 115, -30)) * FAR;
      out[FIGHTER_TOP] = d.world(at) + qrotate(d.turn, light_from(back, -70, 50)) * FAR;
      out[FLOOR_KEY] = out[FLOOR_FILL] = out[FLOOR_TOP] = behind;
    } else {
      const size_t shot = i - floor_first;
      P eye, target;
      floor_camera(shot, std::max(0.0, (f - floor[shot]) / double(floor[shot + 1] - floor[shot])), &eye, &target);
      const P back = unit(eye - target), behind = target - back * FAR;
      out[FLOOR_KEY] = target + light_from(back, -40, 35) * FAR;
      out[FLOOR_FILL] = target + light_from(back, 75, 8) * FAR;
      out[FLOOR_TOP] = target + light_from(back, 170, 75) * FAR;
      out[FIGHTER_FILL] = out[FIGHTER_TOP] = behind;
      out[FIGHTER_KEY] = qrotate(qconj(last.turn), behind - last.origin);
    }
  });
  for (int i = 0; i < LIGHT_COUNT; ++i) {
    tds::Light l;
    l.name = LIGHTS[i].name;
    const std::vector<float>& first = light_keys[size_t(i)].front().value;
    l.position = i == FIGHTER_KEY ? file_p(start.world(key_light(t.tunnel_from, eye0)))
                                  : tds::P3{first[0], first[1], first[2]};
    l.color = tds::P3{float(LIGHTS[i].color.x), float(LIGHTS[i].color.y), float(LIGHTS[i].color.z)};
    scene.lights.push_back(l);
    tds::Node n = tds::node(tds::LIGHT_NODE, l.name, i == FIGHTER_KEY ? int16_t(dummy_id) : int16_t(-1), id++);
    n.position = std::move(light_keys[size_t(i)]);
    scene.nodes.push_back(n);
  }
  return scene;
}

std::vector<uint8_t> show_scene_3ds() { return tds::write(show_scene()); }

}  // namespace scene_gen
