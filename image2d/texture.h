// Procedural textures: seven 256 x 256 images computed at start-up, none
// stored. tex_noise is an animated four-octave value noise (a plasma) seen
// through a 512-entry colour ramp and re-rendered per frame; the others are
// derived from its first state once.
//
// Invariants:
//  - every texture is 65,536 pixels 0x00RRGGBB, rows of 256 pixels without
//    gaps, all seven inside one block owned by this module;
//  - an octave's phase stays in [0, 1) for frame deltas >= 0;
//  - only the octaves draw random values, so the draw order (init: octave by
//    octave, cell by cell, p0..p3; per frame: octave by octave, each advance
//    cell by cell) fixes every texture exactly.
#pragma once
#include <cstdint>

constexpr uint32_t TEX_SIZE = 256;                     // width = height
constexpr uint32_t TEX_PIXELS = TEX_SIZE * TEX_SIZE;   // 65,536
constexpr uint32_t TEX_BYTES = TEX_PIXELS * 4;         // 262,144
constexpr uint32_t TEX_COUNT = 7;
constexpr uint32_t NOISE_OCTAVES = 4;
constexpr uint32_t NOISE_PALETTE_ENTRIES = 512;

// Null outside texture_set_init .. texture_set_release.
extern uint32_t* tex_noise;        // the animated noise
extern uint32_t* tex_light;        // radial light map, grey, centre 254
extern uint32_t* tex_swirl;        // start-up noise, swirled
extern uint32_t* tex_tint_b;       // start-up noise through COLOR_XFORM_B; bump scratch
extern uint32_t* tex_swirl_bump;   // tex_swirl, bump-lit
extern uint32_t* tex_tint_a;       // start-up noise through COLOR_XFORM_A
extern uint32_t* tex_tint_a_bump;  // tex_tint_a, bump-lit

// Entry i < 256: yellow (255 - i, 255 - i, 0); entry i >= 256: magenta
// (i - 256, 0, i - 256). Index = integer part of a lattice value (9 bits), so
// the dark middle (255/256) sits between the two ramps. The script may rewrite
// the entries; every noise_render copies them afresh.
extern uint32_t noise_palette[NOISE_PALETTE_ENTRIES];

// One octave of the noise: a wrapping square lattice whose cells each carry
// four control values in time (p0..p3, 16.16 as floats); phase moves between
// p1 and p2 by a Catmull-Rom spline.
struct NoiseOctave {
  float phase;              // 0 <= phase < 1
  float speed;              // phase advance per time unit
  uint32_t lattice_w;       // 4, 8, 16, 32 for octaves 0..3
  uint32_t lattice_h;
  float coef_t;             // 0.5 t, 0.5 t^2, 0.5 t^3 of the last evaluation
  float coef_t2;
  float coef_t3;
  float* control_values;    // cell_count cells, row by row, each p0 p1 p2 p3
  uint32_t cell_count;      // lattice_w * lattice_h
};

// Colour transforms: 4 x 4 floats row by row applied to the column vector
// (R, G, B, 1); only the upper three rows are used.
extern const float COLOR_XFORM_A[16];
extern const float COLOR_XFORM_B[16];

// Allocates the texture block (zeroed) and the octaves' control values,
// builds noise_palette and tex_light, restarts the random generator and the
// octaves' phases. On failure (last_error from the heap) what was allocated
// stays for texture_set_release. REQUIRES: not initialised (released first).
bool texture_set_init();
// Frees the block and the control values; safe when partial or repeated.
void texture_set_release();

// Advances every octave by speed * frame_delta (each whole step past a phase
// of 1 draws one new control value per cell) and renders tex_noise through
// the current noise_palette. With frame_delta 0 the picture repeats exactly.
void noise_render();
// noise_render at n times the resolution (1..NOISE_MAX_SCALE): the octaves
// advance alike, and the same lattices are walked with cells n times as
// large into `out`, (256 n)^2 pixels. False (out untouched) for another n or
// when the heap has no room for the row buffers.
constexpr uint32_t NOISE_MAX_SCALE = 4;
bool noise_render_scaled(uint32_t n, uint32_t* out);
// The same straight into the frame, as texture_to_frame_sized(texture,
// 256 n, origin_x) would lay that texture there, computing only the rows the
// frame shows. False (the frame untouched, the octaves not moved) where
// noise_render_scaled would fail, when the frame is taller than the
// texture, or narrower than the texture's row from origin_x mod 256 n on.
bool noise_render_scaled_to_frame(uint32_t n, uint32_t origin_x = 0);

// REQUIRES for the three below: src and dst are distinct 65,536-pixel images.
// dst = src turned about (128, 128) by up to 3 radians at the centre, nothing
// at radius 127 and beyond.
void swirl_texture(const uint32_t* src, uint32_t* dst);
// dst = xform applied to each src pixel, rounded and clamped to 0..255.
void color_xform_texture(const float* xform, const uint32_t* src, uint32_t* dst);
// dst = src + half of tex_light sampled at the height slope's offset.
// Overwrites tex_tint_b with the height map, so neither src nor dst may be it.
void bump_light_texture(const uint32_t* src, uint32_t* dst);
// Fills tex_light.
void light_map_build();
// The start-up textures from the first noise, in their order: the noise
// once, the swirl, tint A and its bump, the swirl's bump, then tint B last
// because every bump pass uses tex_tint_b as its scratch height map.
void texture_build_derived();

// Random value in 0 .. n - 1 (n = 0 gives 0).
uint32_t rng_next(uint32_t n);

// Octave k as it stands; for tests and tools. REQUIRES: k < NOISE_OCTAVES.
const NoiseOctave& noise_octave(uint32_t k);
