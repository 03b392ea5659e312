// The deterministic mode: a virtual timer and the emulated sound card inside
// the DOS program, stepped one output frame per present exactly as the
// native headless run steps them, and the run's hashes written to a file.
#include "dos/platform/deterministic.h"

#include <cstring>
#include <vector>

#include "dos/platform/dos_platform.h"
#include "extender/extender.h"
#include "host/pc/card_audio.h"
#include "host/pc/gf1_card.h"
#include "host/pc/machine.h"
#include "host/export/run_digest.h"
#include "platform/platform.h"

namespace {

constexpr uint64_t FPS = 60;           // as `demo --headless`
constexpr uint32_t SOUND_RATE = 44100;  // as its hashes
constexpr uint16_t KEYBOARD_DATA = 0x60;
constexpr uint8_t SCAN_ESCAPE = 0x01;

bool active = false;
DeterministicOptions options;

// --- the virtual clock and channel 0 of the timer ----------------------------
uint64_t clocks = 0;
uint32_t count = 65536;
uint64_t period_start = 0, delivered = 0;
void (*timer_handler)() = nullptr;

// Inside an emulated device's interrupt, its end-of-interrupt commands are
// its own: the real controllers never saw the interrupt.
int emulated_interrupts = 0;

void run_emulated(void (*handler)()) {
  ++emulated_interrupts;
  handler();
  --emulated_interrupts;
}

void set_clocks(uint64_t c) {
  if (c > clocks) clocks = c;
}

// Every period that ended by `now` raises the timer's line once, in order.
void deliver_until(uint64_t now) {
  const uint64_t due = (now - period_start) / count;
  while (delivered < due) {
    ++delivered;
    if (timer_handler != nullptr) run_emulated(timer_handler);
  }
}

// --- the emulated card's ports ------------------------------------------------
struct PortRange {
  uint16_t first, last;
  PortDevice device;
};
constexpr int MAX_RANGES = 8;
PortRange ranges[MAX_RANGES];
int range_count = 0;

const PortRange* find_range(uint16_t port) {
  for (int i = 0; i < range_count; ++i)
    if (port >= ranges[i].first && port <= ranges[i].last) return &ranges[i];
  return nullptr;
}

// --- what a present hands over --------------------------------------------------
uint64_t presents = 0;
bool stop_requested = false;
CardAudio* sound = nullptr;
RunDigest* digest = nullptr;
std::vector<int16_t> samples;
std::vector<uint32_t> pixels;

// The adapter's current mode, asked of the video BIOS once: where the page
// that Set Display Start names lies.
struct Screen {
  bool known = false;
  uint32_t lfb_linear = 0;
  uint32_t row_bytes = 0;
  uint16_t width = 0, height = 0;
  uint8_t bits_per_pixel = 0;
} screen;
uint32_t display_start = 0;  // bytes into video memory

uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t load32(const uint8_t* p) { return load16(p) | uint32_t(load16(p + 2)) << 16; }

void ask_screen() {
  screen.known = true;
  std::memset(&real_mode_regs, 0, sizeof real_mode_regs);
  real_mode_regs.eax = 0x4F03;  // current mode
  real_mode_interrupt(0x10);
  if ((real_mode_regs.eax & 0xFFFF) != 0x004F) return;
  const uint16_t mode = real_mode_regs.ebx & 0x1FF;
  uint8_t* info = dos_transfer_buffer();
  std::memset(&real_mode_regs, 0, sizeof real_mode_regs);
  real_mode_regs.eax = 0x4F01;
  real_mode_regs.ecx = mode;
  real_mode_regs.es = real_segment(info);
  real_mode_regs.edi = real_offset(info);
  real_mode_interrupt(0x10);
  if ((real_mode_regs.eax & 0xFFFF) != 0x004F) return;
  screen.row_bytes = load16(info + 0x10);
  screen.width = load16(info + 0x12);
  screen.height = load16(info + 0x14);
  screen.bits_per_pixel = info[0x19];
  screen.lfb_linear = load32(info + 0x28);
}

// The shown page reduced to 320 x 240 (a doubled mode's blocks sampled
// once), as the native run takes it; black unless a 32-bit mode shows.
void current_frame() {
  constexpr int W = 320, H = 240;
  pixels.assign(size_t(W) * H, 0);
  if (!screen.known) ask_screen();
  if (screen.bits_per_pixel != 32 || screen.lfb_linear == 0) return;
  const uint8_t* start = static_cast<const uint8_t*>(linear_ptr(screen.lfb_linear + display_start));
  const int step = screen.width >= 2 * W ? 2 : 1;
  for (int y = 0; y < H && y * step < screen.height; ++y) {
    const uint8_t* row = start + size_t(y * step) * screen.row_bytes;
    uint32_t* out = &pixels[size_t(y) * W];
    if (step == 1 && screen.width >= W) {
      std::memcpy(out, row, W * 4);  // one read of video memory per row
      continue;
    }
    for (int x = 0; x < W && x * step < screen.width; ++x) std::memcpy(&out[x], row + size_t(x * step) * 4, 4);
  }
}

void say(const char* text) { platform_console_write(text, std::strlen(text)); }

}  // namespace

// --- platform/platform.h's timer, on the virtual clock ---------------------------

void det_timer_set_count(uint16_t c) {
  count = c == 0 ? 65536u : c;
  period_start = clocks;
  delivered = 0;
}

uint16_t det_timer_read_count() {
  deliver_until(clocks);
  const uint64_t remaining = count - (clocks - period_start) % count;
  // A read moves the clock by one input clock, so that a wait on it ends.
  set_clocks(clocks + 1);
  return static_cast<uint16_t>(remaining & 0xFFFF);
}

void det_timer_idle(uint32_t, uint32_t surely) {
  // The polls skipped would each have moved the clock by one and delivered
  // what was due on the way.
  if (surely == 0) return;
  const uint64_t target = clocks + surely;
  for (;;) {
    const uint64_t next = period_start + (delivered + 1) * count;
    if (next >= target) break;
    set_clocks(next);
    ++delivered;
    if (timer_handler != nullptr) run_emulated(timer_handler);
  }
  set_clocks(target);
}

void det_timer_install_handler(void (*handler)()) { timer_handler = handler; }

uint16_t det_refresh_period() { return static_cast<uint16_t>((PIT_HZ + FPS / 2) / FPS); }

// --- host/machine.h, as much as the card model uses ------------------------------

std::recursive_mutex& machine_lock() {
  static std::recursive_mutex lock;
  return lock;
}

void machine_map_ports(uint16_t first, uint16_t last, PortDevice device) {
  machine_unmap_ports(first, last);
  if (range_count < MAX_RANGES) ranges[range_count++] = {first, last, static_cast<PortDevice&&>(device)};
}

void machine_unmap_ports(uint16_t first, uint16_t last) {
  for (int i = 0; i < range_count;) {
    if (ranges[i].first == first && ranges[i].last == last) {
      ranges[i] = static_cast<PortRange&&>(ranges[--range_count]);
      ranges[range_count] = PortRange{};
    } else {
      ++i;
    }
  }
}

// The card raises its line: the handler the show hooked there runs now, if
// the line is unmasked, as the interrupt would have run it.
void machine_raise_irq(uint8_t line) {
  if (line > 15 || irq_is_masked(line)) return;
  if (IrqHandler h = irq_c_handler[line]) run_emulated(h);
}

// --- dos_platform.h ----------------------------------------------------------------

bool dos_deterministic() { return active; }

bool dos_device_in(uint16_t port, uint32_t* value, bool wide) {
  if (port == KEYBOARD_DATA && stop_requested) {
    *value = SCAN_ESCAPE;
    return true;
  }
  const PortRange* r = find_range(port);
  if (r == nullptr) return false;
  if (wide)
    *value = r->device.in16 ? r->device.in16(port) : 0xFFFF;
  else
    *value = r->device.in8 ? r->device.in8(port) : 0xFF;
  return true;
}

bool dos_device_out(uint16_t port, uint32_t value, bool wide) {
  if ((port == 0x20 || port == 0xA0) && emulated_interrupts > 0) return true;
  const PortRange* r = find_range(port);
  if (r == nullptr) return false;
  if (wide && r->device.out16) r->device.out16(port, static_cast<uint16_t>(value));
  if (!wide && r->device.out8) r->device.out8(port, static_cast<uint8_t>(value));
  return true;
}

bool dos_deterministic_start(const DeterministicOptions& o) {
  options = o;
  // The file is made now: a name DOS refuses ends the run before the show.
  int32_t h = platform_file_create(o.hashes_path, true);
  if (h < 0) {
    say("Can't create the hashes file.\r\n");
    return false;
  }
  platform_file_close(static_cast<uint16_t>(h));
  active = true;
  card_install(card_port_from_environment());
  sound = new CardAudio(SOUND_RATE);
  digest = new RunDigest;
  return true;
}

void dos_deterministic_present(uint32_t start_bytes) {
  display_start = start_bytes;
  ++presents;
  set_clocks(presents * PIT_HZ / FPS);
  samples.clear();
  sound->advance_to_time(presents, FPS, samples);
  current_frame();
  digest->frame(pixels.data(), pixels.size(), samples.data(), samples.size() / 2);
  if (options.frames != 0 && presents >= options.frames) stop_requested = true;
}

void dos_deterministic_finish() {
  if (!active) return;
  active = false;
  samples.clear();
  sound->finish(samples);
  digest->tail(samples.data(), samples.size() / 2);
  const std::string text = digest->text();
  int32_t h = platform_file_open(options.hashes_path, 1);
  bool ok = h >= 0 && platform_file_write(static_cast<uint16_t>(h), text.data(), uint32_t(text.size()));
  if (h >= 0) ok = platform_file_close(static_cast<uint16_t>(h)) && ok;
  if (!ok) say("Can't write the hashes file.\r\n");
}
