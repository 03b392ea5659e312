// The window back end: shows the page that Set Display Start names. 4:3 is
// kept; integer scaling where the window allows it, otherwise the picture is
// enlarged by the next integer factor with nearest-neighbour and then scaled
// to fit with bilinear filtering, which stays sharp without uneven pixels.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/frame_dump.h"
#include "host/keyboard.h"
#include "host/machine.h"
#include "host/png.h"
#include "host/quiet.h"
#include "host/runtime.h"
#include "host/vbe.h"
#include "host/video.h"

namespace {

const char TITLE[] = "Kestrinavo - a ZOT production";

struct Window {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* page = nullptr;     // streaming, the video mode's size
  SDL_Texture* sharp = nullptr;    // render target, integer multiple of the page
  int page_w = 0, page_h = 0;
  int sharp_factor = 0;
  std::vector<uint32_t> last;      // last shown page, for screenshots
};
Window w;

// The 4:3 rectangle that fits the output.
SDL_Rect fit_rect(int out_w, int out_h) {
  int dw = out_w, dh = out_w * 3 / 4;
  if (dh > out_h) {
    dh = out_h;
    dw = out_h * 4 / 3;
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
    if (png_write_new(name, w.last.data(), w.page_w, w.page_h, w.page_w, &exists, &error)) {
      std::fprintf(stderr, "demo: saved %s\n", name);
      return;
    }
    if (!exists) break;
  }
  std::fprintf(stderr, "demo: screenshot failed: %s\n", error.c_str());
}

void toggle_fullscreen() {
  bool full = (SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(w.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
}

void handle_events() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        keyboard_push(SCAN_ESCAPE);
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        bool down = e.type == SDL_KEYDOWN;
        SDL_Keycode k = e.key.keysym.sym;
        if (k == SDLK_ESCAPE) keyboard_push(down ? SCAN_ESCAPE : uint8_t(SCAN_ESCAPE | 0x80));
        if (!down || e.key.repeat) break;
        if (k == SDLK_F11 || (k == SDLK_RETURN && (e.key.keysym.mod & KMOD_ALT))) toggle_fullscreen();
        if (k == SDLK_F12) save_screenshot();
        break;
      }
      default:
        break;
    }
  }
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
                                  320 * factor, 240 * factor);
      if (w.sharp) SDL_SetTextureScaleMode(w.sharp, SDL_ScaleModeLinear);
    }
  }
  return true;
}

void show_page() {
  handle_events();
  VbeScreen s = vbe_screen();
  SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
  SDL_RenderClear(w.renderer);
  if (s.graphics && s.bits_per_pixel == 32) {
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(w.renderer, &out_w, &out_h);  // pixels, HiDPI-correct
    SDL_Rect dst = fit_rect(out_w, out_h);
    bool integer = dst.w % 320 == 0 && dst.h % 240 == 0 && dst.w / 320 == dst.h / 240;
    int factor = integer ? 0 : dst.w / 320 + 1;
    if (factor > 8) factor = 8;
    if (ensure_textures(s.width, s.height, factor)) {
      w.last.resize(size_t(s.width) * s.height);
      for (int y = 0; y < s.height; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(s.start + size_t(y) * s.row_bytes);
        for (int x = 0; x < s.width; ++x) w.last[size_t(y) * s.width + size_t(x)] = row[x] & 0xFFFFFF;
      }
      SDL_UpdateTexture(w.page, nullptr, w.last.data(), s.width * 4);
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
  SDL_RenderPresent(w.renderer);  // waits for the vertical blank (vsync)
  host_run_present_hooks();
  if (frame_dump_active() && !frame_dump_write(host_present_count())) {
    host_set_exit_status(1);
    keyboard_push(SCAN_ESCAPE);
  }
  const RunOptions& o = run_options();
  if (o.frames >= 0 && host_present_count() >= uint64_t(o.frames)) keyboard_push(SCAN_ESCAPE);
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
  while (320 * (scale + 1) <= width && 240 * (scale + 1) <= height) ++scale;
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
    std::fprintf(stderr, "demo: --scale %d does not fit the desktop (%d x %d usable); using --scale %d\n",
                 o.scale, usable.w, usable.h, scale);
  }
  if (scale == 0) scale = 3;
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (o.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  w.window = SDL_CreateWindow(TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320 * scale,
                              240 * scale, flags);
  if (w.window == nullptr) {
    *why = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  SDL_SetWindowMinimumSize(w.window, 320, 240);
  // Once the window manager has framed the window, the frame counts too:
  // the title bar stays on the desktop.
  int top = 0, left = 0, bottom = 0, right = 0;
  if (have_usable && !o.fullscreen && SDL_GetWindowBordersSize(w.window, &top, &left, &bottom, &right) == 0) {
    int fit = scale_to_fit(usable.w - left - right, usable.h - top - bottom);
    if (fit < scale) {
      scale = fit;
      SDL_SetWindowSize(w.window, 320 * scale, 240 * scale);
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
  machine_set_time_source(TimeSource::Real);
  vbe_on_display_start(show_page);
  host_on_exit(close_window);
  return true;
}
