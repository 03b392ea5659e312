// The tunnel: two passes over the grid. The first casts every point at the
// current segment and marks points whose hit lies before its start or past
// its end; the second, block by block, casts the corners of every block
// touching such a point at the neighbour on that side.
#include "raycast/tunnel.h"

#include <cmath>

#include "extender/extender.h"
#include "image2d/texture.h"
#include "raycast/angle.h"

TunnelState tunnel{};
TunnelSegment tunnel_segments[TUNNEL_SEGMENTS];

namespace {

// Raw directions; records 21-23 keep their stored starts.
const TunnelSegment SEGMENT_TABLE[TUNNEL_SEGMENTS] = {
    {{0, 1, 1}, {0, 0, 0}, 0},     {{0, 1, 1}, {0, 0, 0}, 0},     {{1, 1, 1}, {0, 0, 0}, 1},
    {{1, 1, 1}, {0, 0, 0}, 2},     {{1, 1, 1}, {0, 0, 0}, 3},     {{1, 1, 1}, {0, 0, 0}, 1},
    {{3, 3, 1}, {0, 0, 0}, 2},     {{1, 1, 0}, {0, 0, 0}, 3},     {{2, 1, 0}, {0, 0, 0}, 1},
    {{3, 1, 0}, {0, 0, 0}, 2},     {{2, 0, 1}, {0, 0, 0}, 3},     {{1, 0, 1}, {0, 0, 0}, 1},
    {{2, 1, 2}, {0, 0, 0}, 2},     {{1, 1, 1}, {0, 0, 0}, 3},     {{0, 1, 1}, {0, 0, 0}, 1},
    {{0, 1, 3}, {0, 0, 0}, 2},     {{1, 1, 3}, {0, 0, 0}, 3},     {{1, 0, 3}, {0, 0, 0}, 1},
    {{0, 0, 1}, {0, 0, 0}, 2},     {{0, 0, 1}, {0, 0, 0}, 3},     {{0, 0, 1}, {0, 0, 0}, 1},
    {{0, 0, 1}, {0, 0, -3000}, 0}, {{0, 0, 1}, {0, 0, -1720}, 0}, {{0, 0, 1}, {0, 0, -440}, 0},
};

Vec3 add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

Vec3 divided(const Vec3& a, double n) {
  return {static_cast<float>(a.x / n), static_cast<float>(a.y / n), static_cast<float>(a.z / n)};
}

// The frame of segment `index` for the view's eye and corners.
void build_frame(SegmentFrame& f, int32_t index, bool rays) {
  // Both flags drop first, so an out-of-range index or a failed basis leaves a frame that
  // tunnel_intersect treats as a miss for every ray.
  f.located = f.valid = false;
  if (index < 0 || index >= TUNNEL_SEGMENTS) return;
  const TunnelSegment& s = tunnel_segments[index];
  f.texture = tunnel.textures[s.tex_index & 3];
  if (!tunnel_look_at(f.basis, s.dir, s.start)) return;
  f.eye = world_to_local(f.basis, tunnel.view.eye);
  f.located = true;
  // Without rays (the camera's own basis failed), only the eye is placed. Valid stays false, so
  // every ray at this frame misses.
  if (!rays) return;
  for (uint32_t k = 0; k < 3; ++k)
    f.corner[k] = world_to_local(f.basis, tunnel.view.corner_world[k]);
  const Vec3 across = sub(f.corner[CORNER_TR], f.corner[CORNER_TL]);
  f.step_h = divided(across, grid_point_divisor_w());
  f.step_w = divided(sub(f.corner[CORNER_BL], f.corner[CORNER_TL]), grid_point_divisor_h());
  f.dir = sub(f.corner[CORNER_TL], f.eye);
  const double a[3] = {across.x, across.y, across.z};
  double back[3];
  grid_row_return(a, f.dir, f.step_h, back);
  // Per row, second_pass adds step_h cols times and then step_v, so step_v has to carry the
  // running direction from there to the next row's first corner.
  f.step_v = sub(f.step_w, Vec3{float(back[0]), float(back[1]), float(back[2])});
  // Constant term of the cylinder x^2 + y^2 = 62,500 around the local z axis; z does not enter
  // because the axis runs along it.
  f.c = double(f.eye.x) * f.eye.x + double(f.eye.y) * f.eye.y - TUNNEL_RADIUS_SQ;
  f.valid = true;
}

void first_pass(int32_t brightness) {
  const SegmentFrame& f = tunnel.current;
  grid_walk(tunnel.grid, f.dir, f.step_h, f.step_v, [&](GridPoint& p, const Vec3& d) {
    const TunnelHit h = tunnel_intersect(f, d);
    // Cleared for every point so that second_surface, which skips points already set, casts each
    // one at most once per frame.
    p.second_tex = nullptr;
    if (!h.hit) {
      p.blend = 0;
      p.shade = 0;
      return;
    }
    p.first_v = h.around;
    p.first_u = round_wrap32(h.va) << 8;
    p.shade = grid_shade(brightness, TUNNEL_SHADE_LOSS, h.t);
    p.blend = tunnel_blend(h.va);
  });
}

// The second surface of one corner, cast at `other` along `dir`.
void second_surface(GridPoint& p, const SegmentFrame& other, const Vec3& dir, int32_t brightness) {
  // A corner shared by several blocks is cast only by the first block to reach it, and that block
  // decides whether the corner took the previous or the next segment.
  if (p.second_tex != nullptr) return;
  const TunnelHit h = tunnel_intersect(other, dir);
  if (h.hit) {
    p.second_v = h.around;
    p.second_u = round_wrap32(h.va) << 8;
    // Only a point whose own hit lies beyond the current segment takes the neighbour's distance;
    // points inside keep their first-pass shade.
    if (p.blend != 0) p.shade = grid_shade(brightness, TUNNEL_SHADE_LOSS, h.t);
  } else {
    p.second_u = p.first_u;
    p.second_v = p.first_v;
  }
  // A missing neighbour continues the current segment's texture.
  p.second_tex = other.valid ? other.texture : tunnel.current.texture;
}

void second_pass(int32_t brightness) {
  SegmentFrame& prev = tunnel.previous;
  SegmentFrame& next = tunnel.next;
  // Each neighbour has its own local steps, so each keeps its own running direction, advanced for
  // every block. For an invalid frame these mean nothing, but tunnel_intersect misses before
  // reading them.
  Vec3 dp = prev.dir, dn = next.dir;  // follow each block's top-left corner
  const uint32_t cols = grid_size.cols;
  for (uint32_t by = 0; by + 1 < grid_size.rows; ++by) {
    for (uint32_t bx = 0; bx + 1 < cols; ++bx) {
      GridPoint* tl = tunnel.grid + by * cols + bx;
      GridPoint* tr = tl + 1;
      GridPoint* bl = tl + cols;
      GridPoint* br = bl + 1;
      if ((tl->blend | tr->blend | bl->blend | br->blend) != 0) {
        // Any corner before the start sends the whole block to the previous segment, even if
        // another corner lies past the end.
        const bool back = tl->blend < 0 || tr->blend < 0 || bl->blend < 0 || br->blend < 0;
        const SegmentFrame& other = back ? prev : next;
        Vec3 d = back ? dp : dn;
        second_surface(*tl, other, d, brightness);
        d = add(d, other.step_h);
        second_surface(*tr, other, d, brightness);
        d = add(d, other.step_w);
        second_surface(*br, other, d, brightness);
        d = sub(d, other.step_h);
        second_surface(*bl, other, d, brightness);
      }
      dp = add(dp, prev.step_h);
      dn = add(dn, next.step_h);
    }
    dp = add(add(dp, prev.step_h), prev.step_v);
    dn = add(add(dn, next.step_h), next.step_v);
  }
}

}  // namespace

bool tunnel_look_at(ViewRecord& frame, const Vec3& f, const Vec3& o) {
  const double fx = f.x, fy = f.y, fz = f.z;
  // h is the horizontal length of f, and zero means looking straight up or down. Example: f = (0,
  // 0, 1) gives h = l = 1 and right, up, forward (1,0,0), (0,1,0), (0,0,1), the identity.
  const double h = std::sqrt(fx * fx + fz * fz);
  const double l = std::sqrt(fx * fx + fy * fy + fz * fz);
  if (!(h > 0.0) || !std::isfinite(l) || !std::isfinite(fy)) return false;
  // columns: right, up, forward
  const double right[3] = {fz / h, 0.0, -fx / h};
  const double up[3] = {-fx * fy / (l * h), h / l, -fz * fy / (l * h)};
  const double forward[3] = {fx / l, fy / l, fz / l};
  for (uint32_t i = 0; i < 3; ++i) {
    frame.rot[3 * i] = right[i];
    frame.rot[3 * i + 1] = up[i];
    frame.rot[3 * i + 2] = forward[i];
  }
  view_set_origin(frame, o);
  return true;
}

TunnelHit tunnel_intersect(const SegmentFrame& f, const Vec3& d) {
  TunnelHit r{false, 0.0, 0, 0.0};
  if (!f.valid) return r;
  const double a = double(d.x) * d.x + double(d.y) * d.y;
  const double b = double(f.eye.x) * d.x + double(f.eye.y) * d.y;
  const double disc = b * b - a * f.c;
  // A zero a is a ray parallel to the axis; disc must be strictly positive, so a tangent ray also
  // misses.
  if (!(a > 0.0) || !(disc > 0.0)) return r;
  // Far root: from the axis (c = -62,500) along (1, 0, 0), a = 1, b = 0, disc = 62,500 and t =
  // 250, the radius.
  const double t = (std::sqrt(disc) - b) / a;
  if (!(t >= 0.0) || !std::isfinite(t)) return r;
  r.hit = true;
  r.t = t;
  r.around = round_wrap32_atan2(f.eye.y + t * d.y, f.eye.x + t * d.x, TUNNEL_AROUND_SCALE);
  r.va = (f.eye.z + t * d.z) * TUNNEL_ALONG_SCALE;
  return r;
}

int32_t tunnel_blend(double va) {
  // Under the default rounding mode, va = -0.4 rounds to -0, which is not below 0, so the blend is
  // 0. A va of 16,777,215.6 rounds to 2^24 and counts as past the end.
  const double whole = std::nearbyint(va);
  return whole < 0.0 ? TUNNEL_BEFORE_START : whole >= TUNNEL_END ? TUNNEL_PAST_END : 0;
}

void tunnel_build_chain() {
  for (int32_t i = 0; i < TUNNEL_SEGMENTS; ++i) tunnel_segments[i] = SEGMENT_TABLE[i];
  // Runs backwards because each start is the next record's start minus 1,280 times its own
  // direction, so record i + 1 must already be final; record 21's stored start anchors the chain.
  for (int32_t i = TUNNEL_CHAINED - 1; i >= 0; --i) {
    TunnelSegment& s = tunnel_segments[i];
    vec_normalize(s.dir);
    const Vec3& next = tunnel_segments[i + 1].start;
    s.start = Vec3{static_cast<float>(next.x - double(TUNNEL_SEGMENT_LENGTH) * s.dir.x),
                   static_cast<float>(next.y - double(TUNNEL_SEGMENT_LENGTH) * s.dir.y),
                   static_cast<float>(next.z - double(TUNNEL_SEGMENT_LENGTH) * s.dir.z)};
  }
}

bool tunnel_init() {
  tunnel.textures[0] = tex_swirl;
  tunnel.textures[1] = tex_swirl_bump;
  tunnel.textures[2] = tex_tint_a;
  tunnel.textures[3] = tex_tint_a_bump;
  tunnel_build_chain();
  view_set_depth(tunnel.view, TUNNEL_DEPTH);
  tunnel.current_segment = 0;
  tunnel.brightness = 32767;
  if (tunnel.grid == nullptr) tunnel.grid = grid_alloc();
  return tunnel.grid != nullptr;
}

void tunnel_release() { mem_release(tunnel.grid); }

void tunnel_draw() {
  if (tunnel.grid == nullptr) return;
  const int32_t brightness = tunnel.brightness < 0       ? 0
                             : tunnel.brightness > 32767 ? 32767
                                                         : tunnel.brightness;
  ViewRecord& view = tunnel.view;
  // On failure (eye equal to target, or looking straight up or down), no rays are prepared and
  // every frame below is built without rays, so every point misses.
  const bool rays = tunnel_look_at(view, sub(view.target, view.eye), view.eye);
  if (rays) view_prepare_rays(view);

  int32_t s = tunnel.current_segment;
  s = s < 0 ? 0 : s >= TUNNEL_SEGMENTS ? TUNNEL_SEGMENTS - 1 : s;
  build_frame(tunnel.current, s, rays);
  // Moves on while the eye's local z has reached the segment's length. It never moves back, and it
  // stops at the last record or at a segment whose basis fails.
  while (tunnel.current.located && tunnel.current.eye.z >= TUNNEL_SEGMENT_LENGTH &&
         s + 1 < TUNNEL_SEGMENTS)
    build_frame(tunnel.current, ++s, rays);
  tunnel.current_segment = s;
  // The neighbours are built after the final s is known; an index off either end yields a frame
  // that never hits.
  build_frame(tunnel.next, s + 1, rays);
  build_frame(tunnel.previous, s - 1, rays);

  // This pass must run first, because it writes the blend words and clears second_tex, which
  // second_pass reads.
  first_pass(brightness);
  second_pass(brightness);
  grid_render_to_frame(tunnel.grid, tunnel.current.texture);
}
