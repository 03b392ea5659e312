// What each fill routine carries and how it makes a row of pixels; the
// routines are these fills run through walk_triangle (edge_walker.h).
#pragma once
#include <cstdint>

#include "render/edge_walker.h"

// Depth, colour 16.16 (0.0-254.0); pixel = the colour's whole parts.
struct GouraudFill {
  static constexpr int VALUES = 4;  // depth, red, green, blue
  struct Context {};
  static void load(const Vertex& v, const Context&, int32_t* values) {
    values[0] = static_cast<int32_t>(v.depth);
    values[1] = v.red;
    values[2] = v.green;
    values[3] = v.blue;
  }
  static void span(uint32_t* pixels, uint32_t* depths, int32_t count, const int32_t* start,
                   const int32_t* step, const Context&);
};

// Depth, environment texel coordinates 16.16; pixel = the 256 x 256
// environment texel, unlit. Whole parts wrap at 256.
struct EnvmapFill {
  static constexpr int VALUES = 3;  // depth, u, v
  struct Context {
    const uint32_t* texture;
  };
  static void load(const Vertex& v, const Context&, int32_t* values) {
    values[0] = static_cast<int32_t>(v.depth);
    values[1] = v.env_u;
    values[2] = v.env_v;
  }
  static void span(uint32_t* pixels, uint32_t* depths, int32_t count, const int32_t* start,
                   const int32_t* step, const Context&);
};

// Depth, texel coordinates 16.16 (tex_u x width, tex_v x height), colour;
// pixel = texel channel x light / 128, saturated: 255 at 254.0 gives 253.
struct TexturedFill {
  static constexpr int VALUES = 6;  // depth, u, v, red, green, blue
  struct Context {
    const uint32_t* texture;  // 2^log2_width x 2^log2_height texels
    uint32_t log2_width;      // 0-8
    uint32_t log2_height;     // 0-8
  };
  static void load(const Vertex& v, const Context& c, int32_t* values) {
    values[0] = static_cast<int32_t>(v.depth);
    values[1] = static_cast<int32_t>(static_cast<uint32_t>(v.tex_u) << c.log2_width);
    values[2] = static_cast<int32_t>(static_cast<uint32_t>(v.tex_v) << c.log2_height);
    values[3] = v.red;
    values[4] = v.green;
    values[5] = v.blue;
  }
  // The SSE2 row (three channels per packed multiply).
  static void span(uint32_t* pixels, uint32_t* depths, int32_t count, const int32_t* start,
                   const int32_t* step, const Context&);
};

// The textured row written plainly, one channel at a time: the reference the
// SSE2 row must match bit for bit.
void textured_span_scalar(uint32_t* pixels, uint32_t* depths, int32_t count, const int32_t* start,
                          const int32_t* step, const TexturedFill::Context& context);
