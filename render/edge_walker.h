// The one triangle set-up and edge walker behind every fill routine. A fill
// says only what it carries and how it makes a row of pixels:
//
//   struct SomeFill {
//     static constexpr int VALUES;          // carried values, depth first
//     struct Context;                       // per-triangle data (textures)
//     static void load(const Vertex&, const Context&, int32_t* values);
//     static void span(uint32_t* pixels, uint32_t* depths, int32_t count,
//                      const int32_t* start, const int32_t* step,
//                      const Context&);     // pixels/depths point at x0
//   };
//
// Invariants the walker keeps for corners inside 0..W x 0..H (16.16), which
// it checks first:
//  - every edge x it computes lies between its edge's end points, or at most
//    one 16.16 unit left of them (steps are truncated towards zero, presteps
//    floored), so columns stay within 0..W-1 and rows within 0..H-1;
//  - rows ceil(T.y) .. ceil(B.y)-1 and columns ceil(left) .. ceil(right)-1 are
//    filled: shared edges are drawn once, by the triangle on their right or
//    below;
//  - every division has a non-zero divisor: a row count >= 1 implies a
//    positive height, a horizontal gradient needs a span two pixels wide.
#pragma once
#include <cstdint>

#include "display/ds32.h"
#include "render/fixed16.h"
#include "render/render.h"

namespace render_detail {

struct Edge {
  int32_t x;     // 16.16 x at the current row
  int32_t step;  // per row
  int32_t rows;  // <= 0: none
};

// x of the edge s -> e at its first row ceil(s.y): direct interpolation for
// one row, step and prestep for more.
inline Edge edge_setup(const Vertex& s, const Vertex& e) {
  Edge edge{s.screen_x, 0, ceil16(e.screen_y) - ceil16(s.screen_y)};
  if (edge.rows <= 0) return edge;
  const int32_t dy = e.screen_y - s.screen_y;
  const int32_t prestep = ceil16(s.screen_y) * 65536 - s.screen_y;
  if (edge.rows == 1) {
    const int32_t t = static_cast<int32_t>(udiv16(prestep, dy));
    edge.x = s.screen_x + mul16(e.screen_x - s.screen_x, t);
  } else {
    edge.step = div16(e.screen_x - s.screen_x, dy);
    edge.x = s.screen_x + mul16(prestep, edge.step);
  }
  return edge;
}

// True when the corner lies in 0..W x 0..H, the range clipping guarantees.
inline bool corner_on_screen(const Vertex& v) {
  return v.screen_x >= 0 && v.screen_x <= render_state.screen_width * 65536 && v.screen_y >= 0 &&
         v.screen_y <= render_state.screen_height * 65536;
}

// Sort order: by screen_y, then screen_x, both unsigned.
inline bool comes_after(const Vertex* a, const Vertex* b) {
  const uint32_t ay = static_cast<uint32_t>(a->screen_y);
  const uint32_t by = static_cast<uint32_t>(b->screen_y);
  return ay > by ||
         (ay == by && static_cast<uint32_t>(a->screen_x) > static_cast<uint32_t>(b->screen_x));
}

inline void order(const Vertex*& a, const Vertex*& b) {
  if (comes_after(a, b)) {
    const Vertex* t = a;
    a = b;
    b = t;
  }
}

}  // namespace render_detail

template <class Fill>
void walk_triangle(const Face& face, const typename Fill::Context& context) {
  using namespace render_detail;
  constexpr int N = Fill::VALUES;
  const RenderState& rs = render_state;
  if (rs.depth_buffer == nullptr || frame.pixels == nullptr) return;

  const Vertex* top = face.verts[0];
  const Vertex* mid = face.verts[1];
  const Vertex* bot = face.verts[2];
  order(top, mid);
  order(top, bot);
  order(mid, bot);
  if (!corner_on_screen(*top) || !corner_on_screen(*mid) || !corner_on_screen(*bot)) return;

  const int32_t first_row = ceil16(top->screen_y);
  const int32_t rows = ceil16(bot->screen_y) - first_row;
  if (rows <= 0) return;
  RenderState& written = render_state;
  if (written.depth_rows_end <= written.depth_rows_begin) {
    written.depth_rows_begin = first_row;
    written.depth_rows_end = first_row + rows;
  } else {
    if (first_row < written.depth_rows_begin) written.depth_rows_begin = first_row;
    if (first_row + rows > written.depth_rows_end) written.depth_rows_end = first_row + rows;
  }

  int32_t vt[N], vm[N], vb[N];
  Fill::load(*top, context, vt);
  Fill::load(*mid, context, vm);
  Fill::load(*bot, context, vb);

  // Split point of the long edge at the middle corner's height.
  const int32_t height = bot->screen_y - top->screen_y;
  const int32_t t = static_cast<int32_t>(udiv16(mid->screen_y - top->screen_y, height));
  const int32_t x_split = top->screen_x + mul16(bot->screen_x - top->screen_x, t);
  const int32_t span_width = mid->screen_x - x_split;

  // One set of horizontal gradients; below two pixels they stay 0 so that
  // no quotient outgrows the difference it divides.
  int32_t dx_values[N] = {};
  int32_t ceil_gap = ceil16(mid->screen_x) - ceil16(x_split);
  if (ceil_gap < 0) ceil_gap = -ceil_gap;
  if (ceil_gap >= 2) {
    for (int i = 0; i < N; ++i) {
      dx_values[i] = div16(sub32(sub32(vm[i], vt[i]), mul16(sub32(vb[i], vt[i]), t)), span_width);
    }
  }

  // The long edge carries x and every value.
  Edge long_edge{top->screen_x, 0, rows};
  int32_t values[N], dy_values[N] = {};
  const int32_t prestep = first_row * 65536 - top->screen_y;
  if (rows == 1) {
    const int32_t s = static_cast<int32_t>(udiv16(prestep, height));
    long_edge.x = top->screen_x + mul16(bot->screen_x - top->screen_x, s);
    for (int i = 0; i < N; ++i) values[i] = add32(vt[i], mul16(sub32(vb[i], vt[i]), s));
  } else {
    long_edge.step = div16(bot->screen_x - top->screen_x, height);
    long_edge.x = top->screen_x + mul16(prestep, long_edge.step);
    for (int i = 0; i < N; ++i) {
      dy_values[i] = div16(sub32(vb[i], vt[i]), height);
      values[i] = add32(vt[i], mul16(prestep, dy_values[i]));
    }
  }

  const Edge halves[2] = {edge_setup(*top, *mid), edge_setup(*mid, *bot)};
  const uint32_t pitch = static_cast<uint32_t>(rs.screen_width);
  uint32_t row_start = rs.row_offsets[first_row] / 4;
  int32_t start[N];
  for (Edge short_edge : halves) {
    for (int32_t r = 0; r < short_edge.rows; ++r) {
      const int32_t a = ceil16(long_edge.x);
      const int32_t b = ceil16(short_edge.x);
      if (a != b) {
        const int32_t x0 = a < b ? a : b;
        const int32_t x1 = a < b ? b : a;
        // Start values are measured from the long edge on either side.
        const int32_t offset = x0 * 65536 - long_edge.x;
        for (int i = 0; i < N; ++i) start[i] = add32(values[i], mul16(offset, dx_values[i]));
        Fill::span(frame.pixels + row_start + x0, rs.depth_buffer + row_start + x0, x1 - x0, start,
                   dx_values, context);
      }
      long_edge.x = add32(long_edge.x, long_edge.step);
      for (int i = 0; i < N; ++i) values[i] = add32(values[i], dy_values[i]);
      short_edge.x = add32(short_edge.x, short_edge.step);
      row_start += pitch;
    }
  }
}
