// The script of the show: fifteen parts in a fixed order, each a loop of
// draw, present, Escape test and end test on the music's sync byte. The
// music decides when a part ends and steps several effects inside it; the
// frame clock drives the smooth fades and the timed credits.
#include "driver/demo_script.h"

#include <cmath>
#include <cstring>

#include "display/ds32.h"
#include "display/frame_clock.h"
#include "driver/demo.h"
#include "driver/records.h"
#include "driver/texts.h"
#include "platform/platform.h"
#include "image2d/blit.h"
#include "image2d/text.h"
#include "image2d/texture.h"
#include "music/xm_player.h"
#include "raycast/floor_plane.h"
#include "raycast/grid.h"
#include "raycast/sphere_room.h"
#include "raycast/tunnel.h"
#include "render/render.h"
#include "scene/blob.h"
#include "scene/scene_update.h"

namespace {

const char* const TITLE_STEPS[5] = {"        ", "PRE     ", "   SE   ", "     NTS", "PRESENTS"};

// Fade rates, in level units per time unit.
constexpr float RATE_LOGO_ZOOM = 1280.0f;
constexpr float RATE_SCENE_FADE = 500.0f;
constexpr float RATE_WHITE_FADE = 600.0f;
constexpr float RATE_FAREWELL = 40.0f;
constexpr float RATE_GREETING = 5000.0f;

constexpr int32_t LEVEL_MAX = 32767;
constexpr uint32_t GREET_TIMER_START = 65536;
constexpr uint32_t GREET_TIMER_END = 524288;
// Moves the logo rectangle's corners 4 rows and 11 columns per frame.
constexpr uint32_t LOGO_RECT_STEP = 4 * 65536 + 11;

constexpr uint32_t MASK_TOP_ROW = 45;
constexpr uint32_t MASK_BYTES = 320 * 150;
constexpr uint32_t LOGO_ROWS = 75;

ScriptState st;

// --- the music's sync values ------------------------------------------------
// The script reads music_sync, the latest value. Beside it the player logs
// every value in order, and the script keeps two places in that log, one for
// the end tests and one for the steps inside a part: a value the music sent
// and overwrote while a frame was late (the window dragged, the machine
// busy) still ends its part or makes its step. When frames come on time,
// each value is still music_sync when it is read and the log adds nothing.

uint8_t sync_value() { return music_sync; }

// The running part ends on a value in [end_low, end_high].
uint8_t end_low = 0, end_high = 0;
bool part_ends_on(uint8_t v) { return v >= end_low && v <= end_high; }

uint32_t sync_count() { return music_sync_count.load(std::memory_order_acquire); }
uint8_t logged_sync(uint32_t i) {
  return music_sync_log[i % MUSIC_SYNC_LOG_SIZE].load(std::memory_order_relaxed);
}

// A place the log has overrun moves to its oldest value; one ahead of it (a
// fresh log) to its end.
void keep_in_log(uint32_t& seen, uint32_t count) {
  uint32_t behind = count - seen;
  if (static_cast<int32_t>(behind) < 0)
    seen = count;
  else if (behind > MUSIC_SYNC_LOG_SIZE)
    seen = count - MUSIC_SYNC_LOG_SIZE;
}

// The script's own writes (the part-1 rule, the zeroing at part starts)
// take place only while the music has sent nothing the script has not read
// up to `seen`; a newer value of the music stays. The check and the write
// are one step for the player's interrupt.
void set_sync(uint8_t v, uint32_t seen) {
  uint32_t flags = interrupts_disable();
  if (sync_count() == seen) music_sync = v;
  interrupts_restore(flags);
}

// The end test: every value logged since the last end test, oldest first,
// then music_sync itself (which the script's own writes may have set). A
// value that ends the part leaves the values after it to the next part.
bool part_ends() {
  uint32_t count = sync_count();
  keep_in_log(st.sync_ends_seen, count);
  bool ends = false;
  while (!ends && st.sync_ends_seen != count) ends = part_ends_on(logged_sync(st.sync_ends_seen++));
  if (!ends) ends = part_ends_on(sync_value());
  if (ends) st.sync_steps_seen = st.sync_ends_seen;
  return ends;
}

// Calls step(v) for each value logged since the last call that no draw saw
// (all but the newest, which is music_sync), oldest first. Stops at a value
// that ends the part: the ones after it belong to the next part.
template <typename Step>
void missed_values(Step step) {
  uint32_t count = sync_count();
  keep_in_log(st.sync_steps_seen, count);
  for (; count - st.sync_steps_seen > 1; ++st.sync_steps_seen) {
    uint8_t v = logged_sync(st.sync_steps_seen);
    if (part_ends_on(v)) return;
    step(v);
  }
  st.sync_steps_seen = count;
}

void begin_part(uint32_t part, uint8_t low, uint8_t high) {
  st.part = part;
  end_low = low;
  end_high = high;
}

void fade_down(float rate) {
  int32_t step = static_cast<int32_t>(std::lrint(frame_delta * rate));
  st.fade_level -= step;
  if (st.fade_level < 0) st.fade_level = 0;
}
void fade_up(float rate) {
  int32_t step = static_cast<int32_t>(std::lrint(frame_delta * rate));
  st.fade_level += step;
  if (st.fade_level > LEVEL_MAX) st.fade_level = LEVEL_MAX;
}

// Positions in the script are those of the 320 x 240 frame; at scale n they
// are n times as far, and a wider frame holds that frame in its middle
// (frame_margin columns to the left).
uint32_t scaled(uint32_t v) { return v * frame_scale; }
int32_t scaled_x(int32_t x) { return x * int32_t(frame_scale) + int32_t(frame_margin()); }
void pen_at(int32_t x, int32_t y) { text_move_to(scaled_x(x), y * int32_t(frame_scale)); }

// The logo's rows `top` on, in the 320-pixel place of the frame, by `put`
// (frame row, logo row, pixels); rows that would fall below the frame are
// not drawn. Beside that place the frame keeps its pixels: the logo's edge
// columns are black, so the sides take nothing from it.
template <typename Put>
void logo_rows(uint32_t top, Put put) {
  const uint32_t w = scaled(320), rows = scaled(LOGO_ROWS), t = scaled(top);
  for (uint32_t y = 0; y < rows && t + y < frame.height; ++y)
    put(frame.row_table[t + y] + frame_margin(), logo_image + y * w, w);
}

void logo_copy(uint32_t top) {
  logo_rows(top, [](uint32_t* to, const uint32_t* from, uint32_t n) { std::memcpy(to, from, n * 4); });
}

void logo_add(uint32_t top, int32_t level) {
  logo_rows(top, [level](uint32_t* to, const uint32_t* from, uint32_t n) { image_add_faded(from, to, n, level); });
}

// Inverts the blue byte of every pixel whose mask byte passes the test. The
// mask covers the 320-pixel place; the columns beside it take the mask's
// edge byte of their row, as if it went on to the frame's edges.
void mask_pass(uint8_t layers, bool any_layer) {
  const uint8_t* mask = mask_scaled;
  if (mask == nullptr) {
    const char* name = record_name_field("logo2.raw");
    if (name == nullptr || record_size(name) < MASK_BYTES) return;
    mask = record_data(name);
  }
  auto hit = [&](uint8_t m) { return any_layer ? m != 0 : (m & layers) != 0; };
  const uint32_t w = scaled(320), rows = scaled(MASK_BYTES / 320), side = frame_margin();
  for (uint32_t y = 0; y < rows; ++y) {
    uint32_t* p = frame.row_table[scaled(MASK_TOP_ROW) + y];
    const uint8_t* m = mask + y * w;
    if (side != 0) {
      if (hit(m[0]))
        for (uint32_t x = 0; x < side; ++x) p[x] ^= 0xFF;
      if (hit(m[w - 1]))
        for (uint32_t x = side + w; x < frame.width; ++x) p[x] ^= 0xFF;
      p += side;
    }
    for (uint32_t x = 0; x < w; ++x)
      if (hit(m[x])) p[x] ^= 0xFF;
  }
}

// A packed corner (y high, x low, both signed 16-bit) of the 320 x 240
// frame, where it stands in the show's frame.
uint32_t scaled_corner(uint32_t c) {
  const int32_t x = static_cast<int16_t>(c & 0xFFFF), y = static_cast<int16_t>(c >> 16);
  return corner_pack(scaled_x(x), y * int32_t(frame_scale));
}

// The plasma tiles the frame from the 320-pixel place's left edge, so a
// wider frame shows the lattice going on at both sides (it wraps without a
// seam).
void noise_background() {
  if (noise_scaled != nullptr && noise_render_scaled_to_frame(frame_scale, frame_margin())) return;
  if (noise_scaled != nullptr && noise_render_scaled(frame_scale, noise_scaled)) {
    texture_to_frame_sized(noise_scaled, scaled(TEX_SIZE), frame_margin());
    return;
  }
  noise_render();
  texture_to_frame_sized(tex_noise, TEX_SIZE, frame_margin());
}

enum class Background { Tunnel, Floor, Sphere };

// The scene steps of parts 5-12: the update for this moment, the head
// camera into the effect's view, the effect over the whole frame; then,
// where the part has them, the metaballs and the 3D scene on top.
void scene_steps(Background background, bool draw_scene, bool blob = false) {
  scene_update(show_scene);
  const Camera* camera = show_scene.cameras;
  switch (background) {
    case Background::Tunnel:
      tunnel.brightness = st.tunnel_brightness;
      camera_to_view(camera, tunnel.view);
      tunnel_draw();
      break;
    case Background::Floor:
      camera_to_view(camera, floor_plane.view);
      floor_plane_draw();
      break;
    case Background::Sphere:
      camera_to_view(camera, sphere_room.view);
      sphere_room_draw();
      break;
  }
  if (blob) blob_update();
  if (draw_scene) render_draw();
}

enum class Frame { Next, PartEnds, Leave };

// Present, then the Escape test, then the part's end test.
Frame end_of_frame() {
  ds32_present();
  ++st.frames;
  if (escape_pressed()) return Frame::Leave;
  return part_ends() ? Frame::PartEnds : Frame::Next;
}

// Runs one part: `draw` makes a frame; the part ends on `end_value`.
template <typename Draw>
bool run_part(uint32_t part, uint8_t end_value, Draw draw) {
  begin_part(part, end_value, end_value);
  for (;;) {
    draw();
    Frame f = end_of_frame();
    if (f == Frame::Leave) return false;
    if (f == Frame::PartEnds) return true;
  }
}

void title_step() {
  if (st.title_step < 4) ++st.title_step;
}

bool part1_title() {
  begin_part(1, 15, 255);
  text_mode_solid();
  st.title_step = 0;
  for (;;) {
    missed_values([](uint8_t v) {
      if (v == 4) title_step();
    });
    frame_clear(0);
    logo_copy(20u * sync_value());
    pen_at(100, 100);
    text_print(TITLE_STEPS[st.title_step]);
    if (sync_value() == 4) {
      title_step();
      set_sync(3, st.sync_steps_seen);  // so the same 4 is not counted twice
    }
    Frame f = end_of_frame();
    if (f == Frame::Leave) return false;
    if (f == Frame::PartEnds) return true;
  }
}

bool part2_noise_under_logo() {
  return run_part(2, 0xFF, [] {
    noise_background();
    int32_t level = (int32_t(sync_value()) * 128) | 1023;
    frame_fade(level);
    logo_add(20u * (sync_value() & 7u), LEVEL_MAX - level);
    pen_at(100, 100);
    text_print("PRESENTS");
  });
}

bool part3_masks() {
  set_sync(0, st.sync_ends_seen);
  return run_part(3, 0xFF, [] {
    noise_background();
    mask_pass(sync_value(), false);
    pen_at(100, 100);
    text_print("PRESENTS");
  });
}

// The title-fade part's steps for one sync value: per frame while the value holds, not
// scaled by the frame delta.
void part4_step(uint8_t s) {
  st.text_shift += s == 1 ? 2 : 0;
  if (st.text_shift > 8) st.text_shift = 8;
  text_set_shift(st.text_shift);
  if (s == 0x81) st.noise_level = st.noise_level >= 24 ? uint8_t(st.noise_level - 24) : 0;
  if (s == 3) st.logo_level = st.logo_level + 24 <= 127 ? uint8_t(st.logo_level + 24) : 127;
  if (s == 4) st.logo_level = st.logo_level >= 24 ? uint8_t(st.logo_level - 24) : 0;
}

bool part4_title_fades() {
  set_sync(0, st.sync_ends_seen);
  text_mode_additive();
  st.text_shift = 1;
  text_set_shift(st.text_shift);
  st.noise_level = 127;
  st.logo_level = 0;
  return run_part(4, 0xFF, [] {
    missed_values(part4_step);
    noise_background();
    frame_fade(int32_t(st.noise_level) * 256);
    logo_add(82, int32_t(st.logo_level) * 256);
    if (sync_value() < 128) mask_pass(0, true);
    pen_at(100, 100);
    text_print("PRESENTS");
    part4_step(sync_value());
  });
}

bool part5_logo_zoom() {
  camera_select("Camera02");
  set_sync(0, st.sync_ends_seen);
  st.fade_level = LEVEL_MAX;
  return run_part(5, 0x88, [] {
    int32_t bright = int32_t(sync_value() & 15) * 4096;
    st.tunnel_brightness = bright > LEVEL_MAX ? LEVEL_MAX : bright;
    scene_steps(Background::Tunnel, false);
    blit_scaled_add(st.fade_level, scaled_corner(st.logo_rect_tl), scaled_corner(st.logo_rect_br), 0,
                    corner_pack(int32_t(scaled(320)), int32_t(scaled(76))), logo_image, scaled(320));
    if (sync_value() > 3) {
      st.logo_rect_tl -= LOGO_RECT_STEP;
      st.logo_rect_br += LOGO_RECT_STEP;
      fade_down(RATE_LOGO_ZOOM);
    }
  });
}

void credits_by_time() {
  const char* text = credit_for_time(scene_time_int);
  if (text == nullptr) return;
  pen_at(0, 0);
  text_mode_solid();
  text_print(text);
}

bool part6_tunnel() {
  return run_part(6, 1, [] {
    scene_steps(Background::Tunnel, true);
    credits_by_time();
  });
}

bool part7_tunnel_fades() {
  st.fade_level = LEVEL_MAX;
  return run_part(7, 2, [] {
    scene_steps(Background::Tunnel, true);
    frame_fade(st.fade_level);
    fade_down(RATE_SCENE_FADE);
  });
}

bool part8_floor() {
  camera_select("Camera03");
  return run_part(8, 3, [] { scene_steps(Background::Floor, true); });
}

bool part9_floor_to_white() {
  st.fade_level = LEVEL_MAX;
  return run_part(9, 4, [] {
    scene_steps(Background::Floor, true);
    frame_fade_white(st.fade_level);
    fade_down(RATE_WHITE_FADE);
  });
}

bool part10_sphere_from_white() {
  camera_select("Camera01");
  st.fade_level = 0;
  return run_part(10, 5, [] {
    scene_steps(Background::Sphere, true, true);
    frame_fade_white(st.fade_level);
    fade_up(RATE_WHITE_FADE);
  });
}

bool part11_sphere() {
  return run_part(11, 6, [] { scene_steps(Background::Sphere, true, true); });
}

bool part12_sphere_to_white() {
  st.fade_level = LEVEL_MAX;
  return run_part(12, 7, [] {
    scene_steps(Background::Sphere, true, true);
    frame_fade_white(st.fade_level);
    fade_down(RATE_WHITE_FADE);
  });
}

bool part13_cyan_plasma() {
  // Green and red change places: the plasma turns cyan.
  for (uint32_t i = 0; i < 512; ++i) {
    uint32_t c = noise_palette[i];
    uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF;
    noise_palette[i] = (c & 0xFF0000FFu) | g << 16 | r << 8;
  }
  st.fade_level = 0;
  return run_part(13, 8, [] {
    noise_background();
    frame_fade_white(st.fade_level);
    fade_up(RATE_WHITE_FADE);
  });
}

bool part14_greetings() {
  return run_part(14, 9, [] {
    noise_background();
    text_mode_solid();
    pen_at(0, 0);
    text_print(GREETS_HEADING);
    greetings_update();
    greetings_draw();
  });
}

bool part15_farewell() {
  st.fade_level = LEVEL_MAX;
  return run_part(15, 10, [] {
    noise_background();
    text_mode_solid();
    pen_at(0, 100);
    text_print(FAREWELL_TEXT);
    frame_fade(st.fade_level);  // the text fades with the picture
    fade_down(RATE_FAREWELL);
  });
}

}  // namespace

const char* credit_for_time(int32_t time) {
  // Compared unsigned, so a negative time shows nothing.
  uint32_t t = static_cast<uint32_t>(time);
  if (t > 2500 && t <= 2700) return CREDIT_TEXTS[0];
  if (t > 2700 && t <= 2900) return CREDIT_TEXTS[1];
  if (t > 2900 && t <= 3100) return CREDIT_TEXTS[2];
  return nullptr;
}

void camera_select(const char* name) {
  Camera** link = &show_scene.cameras;
  while (*link != nullptr && !name_equal((*link)->name, name)) link = &(*link)->next;
  Camera* found = *link;
  if (found == nullptr || found == show_scene.cameras) return;
  *link = found->next;
  found->next = show_scene.cameras;
  show_scene.cameras = found;
}

void blob_update() {
  blob_move_balls();
  blob_build();
  const Object* mesh = blob_object();
  for (Object* o = show_scene.objects; o != nullptr; o = o->next) {
    if (!name_equal(o->name, "blob01")) continue;
    o->vertices = mesh->vertices;
    o->faces = mesh->faces;
    o->vertex_count = mesh->vertex_count;
    o->face_count = mesh->face_count;
    for (int i = 0; i < 6; ++i) o->bbox[i] = mesh->bbox[i];
    return;
  }
}

void greetings_update() {
  auto greeting = [](uint8_t v) { return v >= 0x40 && v <= 0x7F; };
  // The newest greeting value: music_sync, or else the last of those no
  // frame saw (an older one would only flash for a frame).
  uint8_t s = sync_value();
  uint8_t missed = 0;
  missed_values([&](uint8_t v) {
    if (greeting(v)) missed = v;
  });
  if (!greeting(s)) s = missed;
  if (!greeting(s)) return;
  uint32_t index = s & 0x3Fu;
  if (index != st.greet_index) {
    st.greet_index = index;
    st.greet_timer = GREET_TIMER_START;
  }
}

void greetings_draw() {
  if (st.greet_timer == GREET_TIMER_END || st.greet_index == 0) return;
  pen_at(0, 80);
  text_mode_solid();
  if (st.greet_index <= 15) text_print(GREETINGS[st.greet_index]);
  uint32_t step = static_cast<uint32_t>(std::lrint(frame_delta * RATE_GREETING));
  st.greet_timer = st.greet_timer + step > GREET_TIMER_END ? GREET_TIMER_END : st.greet_timer + step;
}

void demo_script_reset() {
  st = ScriptState{};
  st.logo_rect_tl = (82u << 16) | 0u;
  st.logo_rect_br = (158u << 16) | 320u;
}

const ScriptState& demo_script_state() { return st; }

void demo_script() {
  demo_script_reset();
  bool (*const parts[])() = {
      part1_title,          part2_noise_under_logo, part3_masks,         part4_title_fades,
      part5_logo_zoom,      part6_tunnel,           part7_tunnel_fades,  part8_floor,
      part9_floor_to_white, part10_sphere_from_white, part11_sphere,     part12_sphere_to_white,
      part13_cyan_plasma,   part14_greetings,       part15_farewell,
  };
  for (auto part : parts) {
    if (!part()) return;
  }
  st.part = 16;
}
