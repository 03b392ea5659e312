// GF1 output stage. Register access: select the register at base + 0x103,
// then 16-bit values through base + 0x104, 8-bit values through base + 0x105;
// voice registers act on the voice selected at base + 0x102. A card address A
// goes into an address register pair as A * 512 split into high and low halves.
#include "music/gus.h"

#include "driver/files.h"
#include "music/gf1_registers.h"
#include "extender/extender.h"
#include "platform/platform.h"
#include "music/xm_format.h"
#include "music/xm_player.h"

namespace {
struct RateTable {
  uint32_t hz[19];
};
constexpr RateTable make_rate_table() {
  RateTable t{};
  for (uint32_t i = 0; i < 19; ++i) t.hz[i] = gf1_mix_rate(GF1_MIN_ACTIVE_VOICES + i);
  return t;
}
constexpr RateTable RATES = make_rate_table();
static_assert(RATES.hz[0] == 44100 && RATES.hz[18] == 19293);

// The latch value that selects each interrupt line (0: none does).
struct LatchTable {
  uint8_t code[16];
};
constexpr LatchTable make_latch_table() {
  LatchTable t{};
  for (uint8_t k = 1; k < 8; ++k) t.code[GF1_LATCH_LINE[k]] = static_cast<uint8_t>(GF1_LATCH_COMBINE | k);
  return t;
}
constexpr LatchTable LATCHES = make_latch_table();
}  // namespace

const uint32_t MIX_RATE[19] = {
#define R(i) RATES.hz[i]
    R(0),  R(1),  R(2),  R(3),  R(4),  R(5),  R(6),  R(7),  R(8),  R(9),
    R(10), R(11), R(12), R(13), R(14), R(15), R(16), R(17), R(18),
#undef R
};

const uint32_t NOTE_FREQUENCY[119] = {
    523,    554,    587,    622,    659,    698,    739,    783,    830,    879,    931,    987,
    1045,   1108,   1173,   1243,   1317,   1395,   1478,   1566,   1659,   1758,   1863,   1973,
    2091,   2215,   2347,   2486,   2634,   2791,   2957,   3133,   3319,   3516,   3725,   3947,
    4182,   4430,   4694,   4973,   5268,   5582,   5914,   6265,   6638,   7032,   7451,   7894,
    8363,   8860,   9387,   9945,   10537,  11163,  11827,  12530,  13275,  14065,  14901,  15787,
    16726,  17721,  18774,  19891,  21073,  22327,  23654,  25061,  26551,  28130,  29802,  31574,
    33452,  35441,  37549,  39781,  42147,  44653,  47308,  50121,  53102,  56259,  59605,  63149,
    66904,  70882,  75097,  79563,  84294,  89306,  94617,  100243, 106203, 112519, 119209, 126298,
    133808, 141765, 150194, 159125, 168588, 178612, 189233, 200485, 212407, 225037, 238419, 252596,
    267616, 283529, 300389, 318251, 337175, 357225, 378466, 400971, 424814, 450075, 476838};

const uint16_t FINE_FACTOR[128] = {
    1024, 1024, 1025, 1025, 1026, 1026, 1027, 1027, 1028, 1028, 1029, 1029, 1030, 1030, 1030, 1031,
    1031, 1032, 1032, 1033, 1033, 1034, 1034, 1035, 1035, 1036, 1036, 1037, 1037, 1037, 1038, 1038,
    1039, 1039, 1040, 1040, 1041, 1041, 1042, 1042, 1043, 1043, 1044, 1044, 1045, 1045, 1045, 1046,
    1046, 1047, 1047, 1048, 1048, 1049, 1049, 1050, 1050, 1051, 1051, 1052, 1052, 1053, 1053, 1054,
    1054, 1054, 1055, 1055, 1056, 1056, 1057, 1057, 1058, 1058, 1059, 1059, 1060, 1060, 1061, 1061,
    1062, 1062, 1063, 1063, 1064, 1064, 1065, 1065, 1065, 1066, 1066, 1067, 1067, 1068, 1068, 1069,
    1069, 1070, 1070, 1071, 1071, 1072, 1072, 1073, 1073, 1074, 1074, 1075, 1075, 1076, 1076, 1077,
    1077, 1078, 1078, 1079, 1079, 1080, 1080, 1080, 1081, 1081, 1082, 1082, 1083, 1083, 1084, 1084};

namespace {
// v = 0 is the card's near-silent floor; v = 2^e + r sits r / 2^e of the way
// through the octave above 0x9000 + e * 0x1000.
constexpr uint16_t volume_entry(uint32_t v) {
  if (v == 0) return 0x0A00;
  uint32_t e = 0;
  while ((2u << e) <= v) ++e;
  return static_cast<uint16_t>(0x9000 + e * 0x1000 + (v - (1u << e)) * (0x1000 >> e));
}
struct VolumeTable {
  uint16_t v[65];
};
constexpr VolumeTable make_volume_table() {
  VolumeTable t{};
  for (uint32_t i = 0; i <= 64; ++i) t.v[i] = volume_entry(i);
  return t;
}
constexpr VolumeTable VOLUMES = make_volume_table();
}  // namespace

const uint16_t GUS_VOLUME[65] = {
#define V(i) VOLUMES.v[i]
    V(0),  V(1),  V(2),  V(3),  V(4),  V(5),  V(6),  V(7),  V(8),  V(9),  V(10), V(11), V(12),
    V(13), V(14), V(15), V(16), V(17), V(18), V(19), V(20), V(21), V(22), V(23), V(24), V(25),
    V(26), V(27), V(28), V(29), V(30), V(31), V(32), V(33), V(34), V(35), V(36), V(37), V(38),
    V(39), V(40), V(41), V(42), V(43), V(44), V(45), V(46), V(47), V(48), V(49), V(50), V(51),
    V(52), V(53), V(54), V(55), V(56), V(57), V(58), V(59), V(60), V(61), V(62), V(63), V(64),
#undef V
};

uint16_t gus_volume_register(uint8_t volume, uint16_t fraction) {
  if (volume >= 64) return GUS_VOLUME[64];
  uint32_t level = (uint32_t(volume) << 16) | fraction;  // 2^16 a unit
  if (level < 256) return GUS_VOLUME[0];
  uint32_t top = 31 - static_cast<uint32_t>(__builtin_clz(level));  // 8 .. 21
  uint32_t mantissa = (level >> (top - 8)) & 0xFF;
  // Unit volume (top 16) is exponent 9, as in GUS_VOLUME.
  return static_cast<uint16_t>(((top - 7) << 12) | (mantissa << 4));
}

const uint8_t IRQ_LATCH[16] = {
#define L(i) LATCHES.code[i]
    L(0), L(1), L(2), L(3), L(4), L(5), L(6), L(7), L(8), L(9), L(10), L(11), L(12), L(13), L(14), L(15),
#undef L
};

namespace {

GusState gus = {GUS_DEFAULT_PORT, GUS_DEFAULT_IRQ, 0, 44100, 0, 1};

// Mix control values of the set-up: both lines off, then line out on.
constexpr uint8_t MIX_QUIET = GF1_MIX_LATCHES_ON | GF1_MIX_LINE_OUT_OFF | GF1_MIX_LINE_IN_OFF;
constexpr uint8_t MIX_PLAYING = GF1_MIX_LATCHES_ON | GF1_MIX_LINE_IN_OFF;

uint16_t port(uint16_t offset) { return static_cast<uint16_t>(gus.base + offset); }

void out8(uint16_t offset, uint8_t value) { port_out8(port(offset), value); }
uint8_t in8(uint16_t offset) { return port_in8(port(offset)); }

void reg8(uint8_t reg, uint8_t value) {
  out8(GF1_PORT_REGISTER_SELECT, reg);
  out8(GF1_PORT_DATA_HIGH, value);
}
void reg16(uint8_t reg, uint16_t value) {
  out8(GF1_PORT_REGISTER_SELECT, reg);
  port_out16(port(GF1_PORT_DATA_LOW), value);
}
uint8_t read_reg8(uint8_t reg) {
  out8(GF1_PORT_REGISTER_SELECT, reg);
  return in8(GF1_PORT_DATA_HIGH);
}
// An address register pair (high register `reg_hi`, low register reg_hi + 1).
void reg_address(uint8_t reg_hi, uint32_t address) {
  uint32_t a = address << GF1_ADDRESS_SHIFT;
  reg16(reg_hi, static_cast<uint16_t>((a >> 16) & 0x1FFF));
  reg16(static_cast<uint8_t>(reg_hi + 1), static_cast<uint16_t>(a & 0xFFFF));
}

// A few microseconds on the card's clock: reads of its memory data port.
void delay(int units) {
  for (int i = 0; i < units * 7; ++i) (void)in8(GF1_PORT_DRAM);
}

void clear_pending_interrupts() {
  (void)in8(GF1_PORT_IRQ_STATUS);
  (void)read_reg8(GF1_REG_DMA_CONTROL);
  (void)read_reg8(GF1_REG_SAMPLING_CONTROL);
  (void)read_reg8(GF1_REG_IRQ_SOURCE);
}

void silence_voice(uint8_t voice) {
  out8(GF1_PORT_VOICE_SELECT, voice);
  reg8(GF1_REG_VOICE_CONTROL, GF1_VC_HALT);
  reg8(GF1_REG_RAMP_CONTROL, GF1_VC_HALT);
  delay(1);
  reg16(GF1_REG_FREQUENCY, 0x0400);
  reg_address(GF1_REG_LOOP_START_HI, 0);
  reg_address(GF1_REG_LOOP_END_HI, 0);
  reg8(GF1_REG_RAMP_RATE, 0x20);
  reg8(GF1_REG_RAMP_START, 0x0A);
  reg8(GF1_REG_RAMP_END, 0xE0);
  reg16(GF1_REG_VOLUME, 0x0A00);
  reg_address(GF1_REG_ADDRESS_HI, 0);
  reg8(GF1_REG_PAN, 7);
  delay(16);
}

void set_dram_address(uint32_t address) {
  reg16(GF1_REG_DRAM_LOW, static_cast<uint16_t>(address & 0xFFFF));
  reg8(GF1_REG_DRAM_HIGH, static_cast<uint8_t>((address >> 16) & 0x0F));
}

void set_timer_count() { reg8(GF1_REG_TIMER2_COUNT, gus_timer_count(xm_player_state().bpm)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// DMA channels 1, 3, 5, 6 and 7: the ones the card's DMA latch has codes for.
bool dma_selectable(char c) { return c == '1' || c == '3' || c == '5' || c == '6' || c == '7'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// One environment string; on success fills the port and interrupt fields and
// the line to print.
bool parse_ultrasnd(const char* s, char* line) {
  static const char NAME[] = "ULTRASND";
  for (int i = 0; i < 8; ++i)
    if (upper(s[i]) != NAME[i]) return false;  // also stops at the string's end
  const char* p = s + 8;
  if (p[0] != '=' || p[1] != '2' || p[2] < '1' || p[2] > '7' || p[3] != '0' || p[4] != ',')
    return false;
  const char* port_text = p + 1;
  uint16_t base = static_cast<uint16_t>(0x200 + (p[2] - '0') * 0x10);
  p += 5;
  // The two DMA fields: each a channel the card's DMA latch can select.
  for (int field = 0; field < 2; ++field, p += 2)
    if (!dma_selectable(p[0]) || p[1] != ',') return false;
  const char* irq_text = p;
  int digits = 0;
  uint8_t irq = 0;
  if (is_digit(p[0]) && p[1] == ',') {
    digits = 1;
    irq = static_cast<uint8_t>(p[0] - '0');
  } else if (is_digit(p[0]) && is_digit(p[1]) && p[2] == ',') {
    digits = 2;
    int n = (p[0] - '0') * 10 + (p[1] - '0');
    if (n > 15) return false;
    irq = static_cast<uint8_t>(n);
  } else {
    return false;
  }
  // An interrupt the card cannot latch would leave the music without a
  // timer (or take the frame clock's line): the variable is unusable.
  if (IRQ_LATCH[irq] == 0) return false;
  static const char HEAD[] = "Found ULTRASND variable. Port ";
  static const char MIDDLE[] = "h, interrupt ";
  char* o = line;
  for (const char* t = HEAD; *t; ++t) *o++ = *t;
  for (int i = 0; i < 3; ++i) *o++ = port_text[i];
  for (const char* t = MIDDLE; *t; ++t) *o++ = *t;
  for (int i = 0; i < digits; ++i) *o++ = irq_text[i];
  *o++ = '\r';
  *o++ = '\n';
  *o = '$';
  gus.base = base;
  gus.irq = irq;
  gus.second_eoi = irq >= 8;
  return true;
}

}  // namespace

const GusState& gus_state() { return gus; }

uint8_t gus_timer_count(uint8_t bpm) {
  // Below 62 BPM 15625 / bpm no longer fits a byte; the wider division still
  // gives a period the count register holds (at most 244 units from 32 BPM).
  uint32_t b = bpm < 32 ? 32u : bpm;
  uint32_t n = (15625u / b) / 2u;
  return static_cast<uint8_t>(256u - n);
}

uint16_t gus_frequency(int32_t pitch, uint32_t mix_rate) {
  if (pitch < XM_PITCH_SLIDE_MIN) pitch = XM_PITCH_SLIDE_MIN;
  if (pitch > XM_PITCH_MAX) pitch = XM_PITCH_MAX;
  // Below C-0 (a slide's way down): the octaves above it, halved as often.
  uint32_t octaves = pitch < 0 ? static_cast<uint32_t>(-pitch + 3071) / 3072 : 0;
  uint32_t p = static_cast<uint32_t>(pitch + int32_t(octaves) * 3072);
  uint32_t f = NOTE_FREQUENCY[p >> 8] * FINE_FACTOR[(p & 255) >> 1];
  f = octaves < 32 ? f >> octaves : 0;
  return static_cast<uint16_t>(((f + mix_rate) / mix_rate) & ~1u);
}

uint16_t gus_frequency_period(int32_t period, uint32_t mix_rate) {
  if (period < XM_PERIOD_MIN) period = XM_PERIOD_MIN;
  if (period > XM_PERIOD_SLIDE_MAX) period = XM_PERIOD_SLIDE_MAX;
  uint64_t d = uint64_t(period) * mix_rate / 16;
  return static_cast<uint16_t>(2 * ((XM_AMIGA_CONSTANT + d / 2) / d));
}

bool gus_scan_environment(const char* block) {
  char line[64];
  for (const char* s = block; *s != 0;) {
    if (parse_ultrasnd(s, line)) {
      console_print(line);
      return true;
    }
    while (*s != 0) ++s;
    ++s;
  }
  console_print("Correct ULTRASND variable not found.\r\n$");
  return false;
}

bool gus_read_environment() {
  // A real card: the whole block is searched, case-blind, as its driver does.
  if (const char* environment = platform_environment_block()) return gus_scan_environment(environment);
  const char* value = platform_getenv("ULTRASND");
  if (value == nullptr) {
    gus.base = GUS_DEFAULT_PORT;
    gus.irq = GUS_DEFAULT_IRQ;
    gus.second_eoi = GUS_DEFAULT_IRQ >= 8;
    return true;
  }
  // The one string as a block of its own; the parse reads far less than this.
  char block[160];
  static const char NAME[] = "ULTRASND=";
  uint32_t n = 0;
  for (const char* t = NAME; *t; ++t) block[n++] = *t;
  for (const char* t = value; *t && n < sizeof block - 2; ++t) block[n++] = *t;
  block[n++] = 0;
  block[n] = 0;
  return gus_scan_environment(block);
}

void gus_init(uint32_t channel_count) {
  uint32_t flags = interrupts_disable();
  gus.voices = static_cast<uint8_t>(channel_count > 32 ? 32 : channel_count);

  out8(GF1_PORT_MIX_CONTROL, MIX_QUIET);
  reg8(GF1_REG_RESET, 0);
  delay(10);
  reg8(GF1_REG_RESET, GF1_RESET_RUN);
  delay(10);
  out8(GF1_PORT_MIDI_CONTROL, GF1_MIDI_RESET);
  delay(10);
  out8(GF1_PORT_MIDI_CONTROL, 0);

  uint8_t active = static_cast<uint8_t>(gus.voices < GF1_MIN_ACTIVE_VOICES ? GF1_MIN_ACTIVE_VOICES : gus.voices);
  gus.mix_rate = MIX_RATE[active - GF1_MIN_ACTIVE_VOICES];
  reg8(GF1_REG_ACTIVE_VOICES, static_cast<uint8_t>(GF1_ACTIVE_VOICES_BITS | (active - 1)));

  clear_pending_interrupts();
  for (int v = active - 1; v >= 0; --v)
    for (int twice = 0; twice < 2; ++twice) silence_voice(static_cast<uint8_t>(v));
  clear_pending_interrupts();

  out8(GF1_PORT_REGISTER_CONTROL, GF1_REGISTER_CONTROL_LATCHES);
  out8(GF1_PORT_MIX_CONTROL, MIX_QUIET);
  out8(GF1_PORT_IRQ_DMA_LATCH, 0);
  out8(GF1_PORT_REGISTER_CONTROL, 0);
  out8(GF1_PORT_MIX_CONTROL, MIX_QUIET | GF1_MIX_SELECT_IRQ_LATCH);
  out8(GF1_PORT_IRQ_DMA_LATCH, IRQ_LATCH[gus.irq & 15]);

  // A bank is there when a byte written at its end reads back.
  uint32_t banks = 0;
  for (; banks < 4; ++banks) {
    uint32_t last = (banks + 1) * GF1_BANK_BYTES - 1;
    set_dram_address(last);
    uint8_t written = static_cast<uint8_t>(in8(GF1_PORT_DRAM) + 1);
    out8(GF1_PORT_DRAM, written);
    delay(16);
    if (in8(GF1_PORT_DRAM) != written) break;
  }
  gus.memory_size = banks * GF1_BANK_BYTES;

  char line[] = "Found GUS with 0000 K RAM onboard\r\n$";
  uint32_t kib = gus.memory_size / 1024;
  for (int i = 3; i >= 0; --i) {
    line[15 + i] = static_cast<char>('0' + kib % 10);
    kib /= 10;
  }
  console_print(line);

  reg8(GF1_REG_RESET, GF1_RESET_RUN | GF1_RESET_DAC | GF1_RESET_IRQ);
  out8(GF1_PORT_MIX_CONTROL, MIX_PLAYING);
  interrupts_restore(flags);
}

bool gus_upload(uint32_t card_address, const uint8_t* bytes, uint32_t count) {
  if (card_address >= gus.memory_size) return false;
  reg8(GF1_REG_DRAM_HIGH, static_cast<uint8_t>((card_address >> 16) & 0x0F));
  out8(GF1_PORT_REGISTER_SELECT, GF1_REG_DRAM_LOW);
  for (uint32_t i = 0; i < count; ++i) {
    port_out16(port(GF1_PORT_DATA_LOW), static_cast<uint16_t>(card_address & 0xFFFF));
    out8(GF1_PORT_DRAM, bytes[i]);
    ++card_address;
    if ((card_address & 0xFFFF) == 0 && i + 1 < count) {
      if (card_address >= gus.memory_size) return false;
      reg8(GF1_REG_DRAM_HIGH, static_cast<uint8_t>((card_address >> 16) & 0x0F));
      out8(GF1_PORT_REGISTER_SELECT, GF1_REG_DRAM_LOW);
    }
  }
  return true;
}

void gus_start_timer() {
  irq_hook(gus.irq, gus_timer_interrupt);
  irq_set_masked(gus.irq, 0x00);
  set_timer_count();
  reg8(GF1_REG_TIMER_CONTROL, GF1_TIMER2_IRQ);
  out8(GF1_PORT_TIMER_CONTROL, GF1_TIMER_INDEX_START);
  out8(GF1_PORT_TIMER_DATA, GF1_TIMER2_START);
}

void gus_stop_timer() {
  reg8(GF1_REG_TIMER_CONTROL, 0);
  out8(GF1_PORT_TIMER_DATA, 0);
  delay(16);
  clear_pending_interrupts();
  irq_unhook(gus.irq);
  irq_set_masked(gus.irq, 0xFF);
}

void gus_silence_all() {
  for (int v = 31; v >= 0; --v)
    for (int twice = 0; twice < 2; ++twice) silence_voice(static_cast<uint8_t>(v));
}

void gus_timer_interrupt() {
  PlayerState& ps = xm_player_state();
  if (ps.bpm_changed) set_timer_count();
  reg8(GF1_REG_TIMER_CONTROL, 0);
  reg8(GF1_REG_TIMER_CONTROL, GF1_TIMER2_IRQ);

  Voice* voices = xm_voices();
  for (uint8_t i = 0; i < gus.voices; ++i) {
    Voice& v = voices[i];
    uint8_t flags = v.flags;
    if (flags == 0) continue;
    v.flags = 0;
    out8(GF1_PORT_VOICE_SELECT, i);
    if (flags & VOICE_PITCH) {
      int32_t* source = &v.base_pitch;
      if (flags & VOICE_PITCH_TEMP) {
        source = &v.temp_pitch;
        // Next tick goes back to the base pitch unless a new offset comes.
        v.flags = VOICE_PITCH;
      }
      int32_t p = *source;
      if (p < ps.pitch_min) p = ps.pitch_min;
      if (p > ps.pitch_max) p = ps.pitch_max;
      *source = p;
      reg16(GF1_REG_FREQUENCY, ps.linear ? gus_frequency(p, gus.mix_rate) : gus_frequency_period(p, gus.mix_rate));
    }
    if (flags & VOICE_PAN) reg8(GF1_REG_PAN, static_cast<uint8_t>(v.final_panning >> 4));
    if (flags & VOICE_RESTART) {
      reg8(GF1_REG_VOICE_CONTROL, GF1_VC_HALT);
      reg_address(GF1_REG_LOOP_START_HI, v.loop_start);
      reg_address(GF1_REG_LOOP_END_HI, v.loop_end);
      reg_address(GF1_REG_ADDRESS_HI, v.start);
      reg8(GF1_REG_VOICE_CONTROL, v.mode);
    }
    if (flags & VOICE_VOLUME) reg16(GF1_REG_VOLUME, gus_volume_register(v.final_volume, v.final_fraction));
  }

  if (gus.second_eoi) port_out8(0xA0, 0x20);
  port_out8(0x20, 0x20);
  interrupts_enable();
  if (tick_hook) tick_hook();
}
