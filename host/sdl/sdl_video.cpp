// The window back end: shows the page that Set Display Start names. The
// frame's shape (4:3, or 1.8:1 wide) is kept; integer scaling where the window allows it, otherwise the picture is
// enlarged by the next integer factor with nearest-neighbour and then scaled
// to fit with bilinear filtering, which stays sharp without uneven pixels.
#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/audio_output.h"
#include "host/export/frame_dump.h"
#include "host/export/png.h"
#include "host/pc/keyboard.h"
#include "host/pc/machine.h"
#include "host/pc/vbe.h"
#include "host/playback.h"
#include "host/runtime.h"
#include "host/sdl/quiet.h"
#include "host/video.h"
#include "music/xm_player.h"

namespace {

const char TITLE[] = "Kestrinavo - a ZOT production";

struct Window {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* page = nullptr;     // streaming, the video mode's size
  SDL_Texture* sharp = nullptr;    // render target, integer multiple of the page
  int page_w = 0, page_h = 0;
  int sharp_factor = 0;
  std::vector<uint32_t> last;      // last shown page (screenshots, redraws)
  int last_w = 0, last_h = 0;
  int refresh_hz = 60;             // a seek's virtual frame rate
};
Window w;

// The rectangle of the frame's shape (base width x 240) that fits the output.
SDL_Rect fit_rect(int out_w, int out_h) {
  const int bw = video_base_width(), bh = 240;
  int dw = out_w, dh = out_w * bh / bw;
  if (dh > out_h) {
    dh = out_h;
    dw = out_h * bw / bh;
  }
  return SDL_Rect{(out_w - dw) / 2, (out_h - dh) / 2, dw, dh};
}

// Named by the second it was taken; a second one within the same second gets
// "-2", "-3", ... An existing file is never replaced.
void save_screenshot() {
  if (w.last.empty()) return;
  char stamp[48];
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  std::strftime(stamp, sizeof stamp, "screenshot-%Y%m%d-%H%M%S", &tm);
  std::string error;
  for (int n = 1; n <= 999; ++n) {
    char name[64];
    if (n == 1)
      std::snprintf(name, sizeof name, "%s.png", stamp);
    else
      std::snprintf(name, sizeof name, "%s-%d.png", stamp, n);
    bool exists = false;
    if (png_write_new(name, w.last.data(), w.last_w, w.last_h, w.last_w, &exists, &error)) {
      host_say("saved %s\n", name);
      return;
    }
    if (!exists) break;
  }
  host_say("screenshot failed: %s\n", error.c_str());
}

void toggle_fullscreen() {
  bool full = (SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(w.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
}

// The title names the resolution the show is computed at.
void set_title(const std::string& state) {
  const int n = run_options().render_scale;
  std::string title = std::string(TITLE) + " - " + std::to_string(n) + "x" +
                      (run_options().wide ? " wide" : "") + " (" + std::to_string(video_frame_width()) +
                      " x " + std::to_string(video_frame_height()) + ")";
  if (!state.empty()) title += " - " + state;
  SDL_SetWindowTitle(w.window, title.c_str());
}

void change_volume(int step) {
  if (step == 0)
    playback_toggle_mute();
  else
    playback_set_volume(playback_volume() + step);
  if (playback_muted())
    host_say("muted (M unmutes)\n");
  else
    host_say("volume %d\n", playback_volume());
}

void next_part() {
  if (!playback_seek_next()) host_say("part %u is the last\n", PLAYBACK_PARTS);
}

enum class Key { None, Pause };

// One event; everything but the pause is carried out here.
Key handle_event(const SDL_Event& e) {
  if (e.type == SDL_QUIT) {
    keyboard_push(SCAN_ESCAPE);
    return Key::None;
  }
  if (e.type != SDL_KEYDOWN && e.type != SDL_KEYUP) return Key::None;
  bool down = e.type == SDL_KEYDOWN;
  SDL_Keycode k = e.key.keysym.sym;
  if (k == SDLK_ESCAPE) keyboard_push(down ? SCAN_ESCAPE : uint8_t(SCAN_ESCAPE | 0x80));
  if (!down) return Key::None;
  // Volume steps repeat while the key is held; the rest act once.
  if (k == SDLK_PLUS || k == SDLK_EQUALS || k == SDLK_KP_PLUS) change_volume(+10);
  if (k == SDLK_MINUS || k == SDLK_KP_MINUS) change_volume(-10);
  if (e.key.repeat) return Key::None;
  if (k == SDLK_m) change_volume(0);
  if (k == SDLK_F11 || (k == SDLK_RETURN && (e.key.keysym.mod & KMOD_ALT))) toggle_fullscreen();
  if (k == SDLK_F12) save_screenshot();
  if (k == SDLK_PAGEDOWN || k == SDLK_n) next_part();
  if (k == SDLK_SPACE) return Key::Pause;
  return Key::None;
}

bool ensure_textures(int pw, int ph, int factor) {
  if (pw != w.page_w || ph != w.page_h || w.page == nullptr) {
    if (w.page) SDL_DestroyTexture(w.page);
    w.page = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, pw, ph);
    if (!w.page) return false;
    SDL_SetTextureScaleMode(w.page, SDL_ScaleModeNearest);
    w.page_w = pw;
    w.page_h = ph;
    w.sharp_factor = 0;
  }
  if (factor != w.sharp_factor) {
    if (w.sharp) SDL_DestroyTexture(w.sharp);
    w.sharp = nullptr;
    w.sharp_factor = factor;
    if (factor > 0) {
      w.sharp = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_TARGET,
                                  pw * factor, ph * factor);
      if (w.sharp) SDL_SetTextureScaleMode(w.sharp, SDL_ScaleModeLinear);
    }
  }
  return true;
}

// The page the adapter shows now, into w.last.
bool take_page() {
  VbeScreen s = vbe_screen();
  if (!s.graphics || s.bits_per_pixel != 32) {
    w.last.clear();
    return false;
  }
  w.last.resize(size_t(s.width) * s.height);
  for (int y = 0; y < s.height; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(s.start + size_t(y) * s.row_bytes);
    for (int x = 0; x < s.width; ++x) w.last[size_t(y) * s.width + size_t(x)] = row[x] & 0xFFFFFF;
  }
  w.last_w = s.width;
  w.last_h = s.height;
  return true;
}

// Draws w.last into the window and presents it (vsync waits for the
// vertical blank).
void draw_last() {
  SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
  SDL_RenderClear(w.renderer);
  if (!w.last.empty()) {
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(w.renderer, &out_w, &out_h);  // pixels, HiDPI-correct
    SDL_Rect dst = fit_rect(out_w, out_h);
    // Whole multiples of the page (the show's frame at its render scale).
    const int bw = w.last_w, bh = w.last_h;
    bool integer = dst.w % bw == 0 && dst.h % bh == 0 && dst.w / bw == dst.h / bh;
    int factor = integer ? 0 : dst.w / bw + 1;
    if (factor > 8) factor = 8;
    if (bw * factor > 8192 || bh * factor > 8192) factor = 0;  // beyond a texture's size
    if (ensure_textures(w.last_w, w.last_h, factor)) {
      SDL_UpdateTexture(w.page, nullptr, w.last.data(), w.last_w * 4);
      if (w.sharp != nullptr) {
        SDL_SetRenderTarget(w.renderer, w.sharp);
        SDL_RenderCopy(w.renderer, w.page, nullptr, nullptr);
        SDL_SetRenderTarget(w.renderer, nullptr);
        SDL_RenderCopy(w.renderer, w.sharp, nullptr, &dst);
      } else {
        SDL_RenderCopy(w.renderer, w.page, nullptr, &dst);
      }
    }
  }
  SDL_RenderPresent(w.renderer);
}

std::string music_position() {
  uint32_t order = 0, row = 0;
  {
    std::lock_guard<std::recursive_mutex> g(machine_lock());
    xm_play_position(&order, &row);
  }
  char text[64];
  std::snprintf(text, sizeof text, "music at order %u, row %u", order, row);
  return text;
}

// The machine's clock to the millisecond.
std::string machine_time() {
  uint64_t ms = machine_now_clocks() * 1000 / PIT_HZ;
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 60000),
                static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms % 1000));
  return text;
}

// Space: the show's clock and the sound card stand still (the device plays
// silence) until Space again; the window stays alive meanwhile.
void pause() {
  machine_continue_time_with(TimeSource::Virtual);
  audio_hold(true);
  host_say("paused at %s, %s; Space resumes\n", machine_time().c_str(), music_position().c_str());
  set_title("paused");
  for (bool paused = true; paused;) {
    if (host_quit_requested()) break;  // a signal: the show leaves as on Escape
    SDL_Event e;
    if (!SDL_WaitEventTimeout(&e, 100)) continue;
    Key key = handle_event(e);
    if (key == Key::Pause || e.type == SDL_QUIT || playback_seeking() ||
        (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE))
      paused = false;
    if (e.type == SDL_WINDOWEVENT) draw_last();
  }
  // Said before the clock runs again: where it goes on from.
  host_say("resumed at %s, %s\n", machine_time().c_str(), music_position().c_str());
  audio_hold(false);
  machine_continue_time_with(TimeSource::Real);
  set_title("");
}

// Space during a seek pauses on the first frame it reaches (and a second
// Space takes that back).
bool pause_when_shown = false;

void handle_events() {
  SDL_Event e;
  bool pause_asked = false;
  while (SDL_PollEvent(&e))
    if (handle_event(e) == Key::Pause) pause_asked = !pause_asked;
  if (!pause_asked) return;
  if (playback_seeking())
    pause_when_shown = !pause_when_shown;
  else
    pause();
}

// A seek presents nothing: the clock turns virtual and moves one refresh
// per present, the sound device is held while the card follows the clock,
// and the window only answers its events now and then.
struct Seek {
  bool on = false;
  uint64_t start = 0, presents = 0;
  std::chrono::steady_clock::time_point last_events;
};
Seek seek;

void seek_present() {
  if (!seek.on) {
    seek = Seek{};
    seek.on = true;
    machine_continue_time_with(TimeSource::Virtual);
    seek.start = machine_now_clocks();
    seek.last_events = std::chrono::steady_clock::now();
    audio_hold(true, true);
    set_title("seeking part " + std::to_string(playback_seek_target()) + "...");
  }
  ++seek.presents;
  machine_set_virtual_clocks(seek.start + seek.presents * PIT_HZ / uint64_t(w.refresh_hz));
  host_run_present_hooks(false);
  auto now = std::chrono::steady_clock::now();
  if (now - seek.last_events > std::chrono::milliseconds(50)) {
    seek.last_events = now;
    handle_events();
    set_title("seeking part " + std::to_string(playback_seek_target()) + "...");
  }
}

void end_seek() {
  seek.on = false;
  machine_continue_time_with(TimeSource::Real);
  audio_hold(false);
  set_title("");
}

// With SHOW_SAY_READY set, the window's first present says so: it is shown
// and its keys are read from here on. Tests that type keys wait for the line.
void say_ready_once() {
  static bool said = false;
  if (said) return;
  said = true;
  const char* asked = std::getenv("SHOW_SAY_READY");
  if (asked != nullptr && *asked != '\0') host_say("ready for keys\n");
}

void show_page() {
  handle_events();
  say_ready_once();
  if (!playback_present()) {
    seek_present();
    return;
  }
  if (seek.on) end_seek();
  take_page();
  draw_last();
  host_run_present_hooks();
  if (frame_dump_active() && !frame_dump_write(host_shown_count())) {
    host_set_exit_status(1);
    keyboard_push(SCAN_ESCAPE);
  }
  const RunOptions& o = run_options();
  if (o.frames >= 0 && host_shown_count() >= uint64_t(o.frames)) keyboard_push(SCAN_ESCAPE);
  if (pause_when_shown) {
    pause_when_shown = false;
    pause();
  }
}

void close_window() {
  if (w.sharp) SDL_DestroyTexture(w.sharp);
  if (w.page) SDL_DestroyTexture(w.page);
  if (w.renderer) SDL_DestroyRenderer(w.renderer);
  if (w.window) SDL_DestroyWindow(w.window);
  w = Window{};
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The largest whole scale whose window fits w x h (at least 1).
int scale_to_fit(int width, int height) {
  int scale = 1;
  while (video_base_width() * (scale + 1) <= width && 240 * (scale + 1) <= height) ++scale;
  return scale;
}

bool is_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0;
}

// Why a driver that shows nothing was all SDL found.
std::string no_display_reason(const char* driver) {
  if (is_set("SDL_VIDEODRIVER")) return std::string("SDL_VIDEODRIVER=") + std::getenv("SDL_VIDEODRIVER") + " shows nothing";
  if (is_set("DISPLAY")) return std::string("cannot open display ") + std::getenv("DISPLAY");
  if (is_set("WAYLAND_DISPLAY")) return std::string("cannot open display ") + std::getenv("WAYLAND_DISPLAY");
  return std::string("DISPLAY is not set; the only video driver is '") + (driver ? driver : "none") + "'";
}

}  // namespace

bool video_sdl_open(std::string* why) {
  SDL_SetHint(SDL_HINT_VIDEO_HIGHDPI_DISABLED, "0");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // host/main.cpp has them
  if (without_library_chatter([] { return SDL_InitSubSystem(SDL_INIT_VIDEO); }) != 0) {
    *why = SDL_GetError();
    return false;
  }
  // Without a display SDL falls back to drivers that draw into memory: a
  // window there opens and paces in real time, but nobody sees it.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0 ||
      SDL_GetNumVideoDisplays() < 1) {
    *why = no_display_reason(driver);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  const RunOptions& o = run_options();
  SDL_DisplayMode desktop{};
  SDL_Rect usable{};
  int scale = o.scale;
  double hz = 60.0;
  if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
    if (desktop.refresh_rate > 0) hz = desktop.refresh_rate;
    if (scale == 0) scale = scale_to_fit(desktop.w * 3 / 4, desktop.h * 3 / 4);
  }
  bool have_usable = SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0;
  if (have_usable && o.scale > 0 && o.scale > scale_to_fit(usable.w, usable.h)) {
    scale = scale_to_fit(usable.w, usable.h);
    host_say("--scale %d does not fit the desktop (%d x %d usable); using --scale %d\n",
                 o.scale, usable.w, usable.h, scale);
  }
  if (scale == 0) scale = 3;
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (o.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  const int base_w = video_base_width();
  w.window = SDL_CreateWindow(TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, base_w * scale,
                              240 * scale, flags);
  if (w.window == nullptr) {
    *why = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  SDL_SetWindowMinimumSize(w.window, base_w, 240);
  set_title("");
  // Once the window manager has framed the window, the frame counts too:
  // the title bar stays on the desktop.
  int top = 0, left = 0, bottom = 0, right = 0;
  if (have_usable && !o.fullscreen && SDL_GetWindowBordersSize(w.window, &top, &left, &bottom, &right) == 0) {
    int fit = scale_to_fit(usable.w - left - right, usable.h - top - bottom);
    if (fit < scale) {
      scale = fit;
      SDL_SetWindowSize(w.window, base_w * scale, 240 * scale);
      SDL_SetWindowPosition(w.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
  }
  w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_PRESENTVSYNC | SDL_RENDERER_TARGETTEXTURE);
  if (w.renderer == nullptr) w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
  if (w.renderer == nullptr) {
    *why = SDL_GetError();
    close_window();
    return false;
  }
  if (o.fullscreen) SDL_ShowCursor(SDL_DISABLE);
  // The refresh of the monitor the window is on paces the frames.
  int display = SDL_GetWindowDisplayIndex(w.window);
  SDL_DisplayMode mode{};
  if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0)
    hz = mode.refresh_rate;
  pit_set_refresh_hz(hz);
  w.refresh_hz = hz >= 20.0 && hz <= 1000.0 ? int(std::lrint(hz)) : 60;
  machine_set_time_source(TimeSource::Real);
  vbe_on_display_start(show_page);
  host_on_exit(close_window);
  return true;
}
