// The show's music. The song is written on one linear grid of rows (the
// timeline's rows), section by section, and then cut into patterns: repeated
// stretches become pattern loops, runs of empty rows become pattern delays,
// short sections end with pattern breaks, and equal patterns are stored once.
// The sync commands come from tools/timeline.h on a channel of their own.
//
// Sections (rows, 16 rows a bar):
//   0-187    intro: bells that move with the logo, pad, heartbeat kick (D minor)
//   188-251  build: eight rising steps, snare run, riser, a breath
//   252-603  tunnel: driving four-to-the-floor, rolling bass, lead (D minor)
//   604-611  fill into the floor
//   612-883  floor: syncopated kick, backbeat, lead in A minor
//   884-907  white-out riser
//   908-1259 sphere room: the climax, a tone higher (E minor), breakdown at
//            bar 8, re-entry with the second "5"
//   1260-1279 the last chord rings out
//   1280-1755 outro in D major: greetings groove (a breath at 1656), farewell
//   1750      the last chord, rung out as the picture's fade ends (the show
//             ends on row 1791)
#include <algorithm>
#include <cstring>

#include "tools/compose.h"
#include "tools/compose_synth.h"
#include "tools/timeline.h"

namespace {

constexpr int CHANNELS = 14;
enum Channel {
  CH_KICK,
  CH_SNARE,
  CH_HATS,
  CH_PERC,
  CH_FX,
  CH_RISER,
  CH_BASS,
  CH_PAD1,
  CH_PAD2,
  CH_PAD3,
  CH_LEAD,
  CH_ARP,
  CH_ECHO,
  CH_SYNC
};
constexpr uint8_t KEY_OFF = 97;
constexpr int ROWS = timeline::SONG_ROWS;

// XM effect numbers
constexpr uint8_t FX_ARPEGGIO = 0x0, FX_PORTA_UP = 0x1, FX_TONE_PORTA = 0x3, FX_VIBRATO = 0x4,
                  FX_SYNC = 0x7, FX_PAN = 0x8, FX_BREAK = 0xD, FX_EXT = 0xE, FX_SPEED = 0xF,
                  FX_GLOBAL_VOLUME = 0x10;

// Places that mirror each other on the card's sixteen pan steps (1 and 14,
// 2 and 13) and about 0x80 for players with finer panning.
constexpr uint8_t LEFT = 0x18, RIGHT = 0xE8, HALF_LEFT = 0x28, HALF_RIGHT = 0xD8;

uint8_t xn(int midi) { return static_cast<uint8_t>(midi - 11); }  // C-4 = MIDI 60
// Volumes in the code are written for the balance between instruments; the
// mix as a whole is scaled down to keep headroom in every player.
uint8_t vol(int v) { return static_cast<uint8_t>(0x10 + std::clamp(v * 17 / 32, 0, 64)); }

struct Grid {
  std::vector<XmCell> cells = std::vector<XmCell>(static_cast<size_t>(ROWS * CHANNELS));
  int gain = 100;  // percent: the loudness of the section being written
  // Each channel's place in the stereo field, set with every note (a note
  // with an instrument resets the channel to the sample's own panning).
  uint8_t pan[CHANNELS] = {0x80, 0x78, 0x50, 0x80, 0x48, 0xB8, 0x78, 0x18, 0xE8, 0x80, 0x88, 0x20, 0xE0, 0};
  unsigned sides[CHANNELS] = {};  // notes spread so far, for side()
  // The mix: each channel's level in percent, on top of the section's gain,
  // and the level of the echoes of spread notes against their notes.
  int level[CHANNELS] = {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
  int spread_echo = 100;
  XmCell& at(int row, int ch) { return cells[static_cast<size_t>(row * CHANNELS + ch)]; }
  // `at_pan` places this one note (0: the channel's place).
  void note(int row, int ch, int midi, uint8_t ins, int v, uint8_t at_pan = 0) {
    if (row < 0 || row >= ROWS) return;
    XmCell& c = at(row, ch);
    c.note = xn(midi);
    c.instrument = ins;
    c.volume = vol((v * gain * level[ch] + 5000) / 10000);
    const uint8_t p = at_pan ? at_pan : pan[ch];
    if (p && c.effect == 0 && c.param == 0) {
      c.effect = FX_PAN;
      c.param = p;
    }
  }
  // Spread voices: each call the other side of the field from the last.
  bool side(int ch) { return (sides[ch]++ & 1) == 0; }
  void fx(int row, int ch, uint8_t effect, uint8_t param) {
    if (row < 0 || row >= ROWS) return;
    at(row, ch).effect = effect;
    at(row, ch).param = param;
  }
  // A key-off releases the note that sounds (envelope release, fadeout); a
  // new note in the same cell already ends it, so that one stays.
  void off(int row, int ch) {
    if (row < 0 || row >= ROWS) return;
    XmCell& c = at(row, ch);
    if (c.note != 0 && c.note != KEY_OFF) return;
    c.note = KEY_OFF;
    c.instrument = 0;
    c.volume = 0;
  }
};

struct Chord {
  int bass;      // MIDI note of the root for the bass
  int tone[3];   // pad voicing
};

// D minor: i VI III VII
constexpr Chord DM{38, {57, 62, 65}}, BB{34, {58, 62, 65}}, FM{41, {57, 60, 65}},
    CM{36, {55, 60, 64}};
// D7sus: the white-out between the floor and the sphere room
constexpr Chord D7S{38, {57, 60, 67}};
// A minor: Am7, F, Dm, E
constexpr Chord AM7{33, {57, 60, 64}}, FA{41, {57, 60, 65}}, DMA{38, {57, 62, 65}},
    E_{40, {56, 59, 64}};
// E minor: i VI III VII
constexpr Chord EM{40, {59, 64, 67}}, CE{36, {60, 64, 67}}, GE{43, {59, 62, 67}},
    DE{38, {57, 62, 66}};
// D major: Dmaj7, Bm7, Gmaj7, A7sus, A
constexpr Chord DMAJ{38, {57, 61, 66}}, BM7{35, {57, 62, 66}}, GMAJ{31, {59, 62, 66}},
    ASUS{33, {57, 62, 67}}, AMAJ{33, {57, 61, 64}};

// ---- helpers ------------------------------------------------------------------

// Drum line: one character a row, repeated over `rows`: X full, x 3/4,
// g ghost, . rest.
void drums(Grid& g, int ch, uint8_t ins, int midi, int row0, int rows, const char* pat, int v) {
  const int len = static_cast<int>(std::strlen(pat));
  for (int r = 0; r < rows; ++r) {
    const char c = pat[r % len];
    if (c == 'X') g.note(row0 + r, ch, midi, ins, v);
    else if (c == 'x') g.note(row0 + r, ch, midi, ins, v * 3 / 4);
    else if (c == 'g') g.note(row0 + r, ch, midi, ins, v * 2 / 5);
  }
}

// Hats: c closed, C accented closed, o open, s swung ghost (closed, delayed
// two ticks with a note delay).
void hats(Grid& g, int row0, int rows, const char* pat, int v) {
  const int len = static_cast<int>(std::strlen(pat));
  v = v * 27 / 20;  // the hats carry the mix's top end
  for (int r = 0; r < rows; ++r) {
    const char c = pat[r % len];
    const int row = row0 + r;
    // every hit on the other side from the last
    if (c != '.') g.pan[CH_HATS] = g.side(CH_HATS) ? HALF_LEFT : HALF_RIGHT;
    if (c == 'c') g.note(row, CH_HATS, 60, INS_HATS, v * 4 / 5);
    else if (c == 'C') g.note(row, CH_HATS, 60, INS_HATS, v * 5 / 4);
    else if (c == 'o') g.note(row, CH_HATS, 62, INS_HATS, v);
    else if (c == 's') {
      g.note(row, CH_HATS, 60, INS_HATS, v * 2 / 5);
      g.fx(row, CH_HATS, FX_EXT, 0xD2);
    }
  }
}

// Pads: the first chord swells in with the instrument, the next ones glide
// there with a fast tone portamento (no restart, no click); a key off
// releases them at `end` (if end > 0).
// With `legato` the first chord glides on from the chord already sounding.
void pads(Grid& g, uint8_t ins, int row0, const std::vector<Chord>& chords, int rows_each, int v,
          int end, bool legato = false) {
  static const int PAN[3] = {0x18, 0xE8, 0x78};
  for (size_t i = 0; i < chords.size(); ++i) {
    const int row = row0 + static_cast<int>(i) * rows_each;
    for (int k = 0; k < 3; ++k) {
      const int ch = CH_PAD1 + k;
      if (i == 0 && legato) {
        g.at(row, ch).note = xn(chords[i].tone[k]);
        g.fx(row, ch, FX_TONE_PORTA, 0x30);
      } else if (i == 0) {
        g.note(row, ch, chords[i].tone[k], ins, v);
        g.fx(row, ch, FX_PAN, static_cast<uint8_t>(PAN[k]));
      } else if (chords[i].tone[k] != chords[i - 1].tone[k]) {
        g.at(row, ch).note = xn(chords[i].tone[k]);
        g.fx(row, ch, FX_TONE_PORTA, 0x30);
      }
    }
  }
  if (end > 0)
    for (int k = 0; k < 3; ++k) g.off(end, CH_PAD1 + k);
}

// Bass rhythm, one character a row over each chord: R root, O octave up,
// 5 fifth, - key off, . hold/rest.
void bass(Grid& g, int row0, const std::vector<Chord>& chords, int rows_each, const char* pat,
          int v) {
  const int len = static_cast<int>(std::strlen(pat));
  for (size_t i = 0; i < chords.size(); ++i) {
    for (int r = 0; r < rows_each; ++r) {
      const int row = row0 + static_cast<int>(i) * rows_each + r;
      const char c = pat[r % len];
      const int root = chords[i].bass;
      if (c == 'R') g.note(row, CH_BASS, root, INS_BASS, v);
      else if (c == 'O') g.note(row, CH_BASS, root + 12, INS_BASS, v * 7 / 8);
      else if (c == '5') g.note(row, CH_BASS, root + 7, INS_BASS, v * 7 / 8);
      else if (c == '-') g.off(row, CH_BASS);
    }
  }
}

// A note on the arpeggio channel, on the other side of the field from the
// channel's last one; with `echo_v` its echo (`echo_midi`) on the echo
// channel `delay` rows later, on the far side.
void spread_note(Grid& g, int row, int midi, uint8_t ins, int v, int echo_midi = 0, int echo_v = 0,
                 int delay = 0) {
  const bool left = g.side(CH_ARP);
  g.note(row, CH_ARP, midi, ins, v, left ? LEFT : RIGHT);
  if (echo_v > 0)
    g.note(row + delay, CH_ECHO, echo_midi, ins, echo_v * g.spread_echo / 100, left ? RIGHT : LEFT);
}

// Arpeggio of chord tones: each character of `pat` is a tone index 0-2 (3-5
// an octave up) or '.', one a row; spread and echoed (spread_note).
void arp(Grid& g, uint8_t ins, int row0, const std::vector<Chord>& chords, int rows_each,
         const char* pat, int shift, int v, int echo_v, int delay) {
  const int len = static_cast<int>(std::strlen(pat));
  for (size_t i = 0; i < chords.size(); ++i) {
    for (int r = 0; r < rows_each; ++r) {
      const int row = row0 + static_cast<int>(i) * rows_each + r;
      const char c = pat[r % len];
      if (c < '0' || c > '5') continue;
      const int idx = c - '0';
      const int midi = chords[i].tone[idx % 3] + 12 * (idx / 3) + shift;
      spread_note(g, row, midi, ins, v, midi, echo_v, delay);
    }
  }
}

int note_number(const char*& p) {
  static const int BASE[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  int n = BASE[*p - 'A'];
  ++p;
  if (*p == '#') {
    ++n;
    ++p;
  } else if (*p == 'b') {
    --n;
    ++p;
  }
  const int octave = *p - '0';
  ++p;
  return 12 * (octave + 1) + n;
}

// Melody: "D5 4 F5 2 - 2 /A5 8 ..." pairs of note and length in rows; '-' is
// a rest (the note before is released), a leading '/' glides into the note
// with tone portamento. Long notes get a delayed vibrato. `shift` transposes.
// With `echo_v` the melody is repeated on the echo channel `delay` rows
// later; with `harmony` the echo channel instead plays it a diatonic third
// below in the given scale (pitch classes).
struct MelodyStyle {
  uint8_t ins = INS_LEAD;
  int ch = CH_LEAD;
  int v = 48;
  int shift = 0;
  uint8_t vibrato = 0x44;
  int echo_v = 0;
  int delay = 3;
  const int* harmony_scale = nullptr;  // 7 pitch classes
  uint8_t arpeggio = 0;                // 0xy on long notes
  bool release = true;                 // key off at rests (enveloped instruments)
};

int third_below(int midi, const int* scale) {
  const int pc = ((midi % 12) + 12) % 12;
  int idx = 0;
  for (int i = 0; i < 7; ++i)
    if (scale[i] == pc) idx = i;
  const int target = scale[(idx + 5) % 7];  // two steps down
  int down = pc - target;
  if (down <= 0) down += 12;
  return midi - down;
}

int melody(Grid& g, int row0, const char* text, const MelodyStyle& s) {
  const char* p = text;
  int row = row0;
  int previous_end = -1;
  while (*p) {
    while (*p == ' ') ++p;
    if (!*p) break;
    bool rest = false, glide = false;
    int midi = 0;
    if (*p == '-') {
      rest = true;
      ++p;
    } else {
      if (*p == '/') {
        glide = true;
        ++p;
      }
      midi = note_number(p) + s.shift;
    }
    while (*p == ' ') ++p;
    int len = 0;
    while (*p >= '0' && *p <= '9') len = len * 10 + (*p++ - '0');
    if (rest) {
      if (previous_end == row && s.release) g.off(row, s.ch);
      if (previous_end == row && s.harmony_scale) g.off(row, CH_ECHO);
      row += len;
      continue;
    }
    if (glide) {
      g.at(row, s.ch).note = xn(midi);
      g.fx(row, s.ch, FX_TONE_PORTA, 0x18);
    } else {
      g.note(row, s.ch, midi, s.ins, s.v);
    }
    // the melody owns the echo channel while its echo or harmony sounds
    const int owned_from = s.harmony_scale ? row : row + s.delay;
    if (s.harmony_scale || s.echo_v)
      for (int r = owned_from; r < owned_from + len && r < ROWS; ++r) g.at(r, CH_ECHO) = XmCell{};
    if (s.harmony_scale) {
      g.note(row, CH_ECHO, third_below(midi, s.harmony_scale), s.ins, s.v * 3 / 4);
    } else if (s.echo_v) {
      g.note(row + s.delay, CH_ECHO, midi, s.ins, s.echo_v);
      if (s.release) g.off(row + s.delay + len, CH_ECHO);
    }
    if (len >= 8) {
      for (int r = row + 3; r < row + len; ++r) {
        if (s.arpeggio) g.fx(r, s.ch, FX_ARPEGGIO, s.arpeggio);
        else if (g.at(r, s.ch).effect == 0) g.fx(r, s.ch, FX_VIBRATO, r == row + 3 ? s.vibrato : 0);
      }
    }
    row += len;
    previous_end = row;
  }
  if (previous_end == row && s.release) g.off(row, s.ch);
  return row;
}

// A riser: a note swept up with portamento while the volume column swells.
void riser(Grid& g, int row0, int rows, int midi, uint8_t speed, int v0, int step) {
  g.note(row0, CH_RISER, midi, INS_RISER, v0);
  g.fx(row0, CH_RISER, FX_PORTA_UP, speed);
  for (int r = 1; r < rows; ++r) {
    g.fx(row0 + r, CH_RISER, FX_PORTA_UP, 0);
    if (step > 0) g.at(row0 + r, CH_RISER).volume = static_cast<uint8_t>(0x70 + step);
  }
  g.off(row0 + rows, CH_RISER);
}

void crash(Grid& g, int row, int v) { g.note(row, CH_FX, 60, INS_CRASH, v); }
void impact(Grid& g, int row, int v) { g.note(row, CH_PERC, 60, INS_IMPACT, v); }

// Snare run: one hit a row, retriggered twice a row on the faster half.
void snare_run(Grid& g, int row0, int rows, int v0, int v1, bool retrig) {
  for (int r = 0; r < rows; ++r) {
    g.note(row0 + r, CH_SNARE, 60, INS_SNARE, v0 + (v1 - v0) * r / std::max(rows - 1, 1));
    if (retrig && r >= rows / 2) g.fx(row0 + r, CH_SNARE, FX_EXT, 0x92);
  }
}

std::vector<Chord> repeat(const std::vector<Chord>& cycle, int count) {
  std::vector<Chord> out;
  for (int i = 0; i < count; ++i) out.push_back(cycle[static_cast<size_t>(i) % cycle.size()]);
  return out;
}

// ---- the sections ---------------------------------------------------------------

// Bell pitches for the logo's heights: value 0 (top) is the highest note.
constexpr int LOGO_BELL[9] = {81, 79, 77, 74, 72, 69, 67, 65, 62};
constexpr int RISING_BELL[11] = {62, 65, 67, 69, 72, 74, 77, 79, 81, 84, 86};

const int E_MINOR[7] = {4, 6, 7, 9, 11, 0, 2};

void intro(Grid& g) {
  g.fx(0, CH_PERC, FX_GLOBAL_VOLUME, 0x40);
  // Part 1: a bell for every jump of the logo, echoed; the pad swells in.
  for (const timeline::SyncEvent& e : timeline::EVENTS) {
    if (e.part == 1 && e.value <= 8) {
      spread_note(g, e.row, LOGO_BELL[e.value], INS_BELL, 40, LOGO_BELL[e.value] - 12, 14, 2);
    }
    if (e.part == 2 && e.value != 0xFF) {
      const int idx = (e.value >> 4) * 10 / 15;
      spread_note(g, e.row, RISING_BELL[idx], INS_BELL, 30 + (e.value >> 4) * 2, RISING_BELL[idx], 14, 2);
    }
  }
  pads(g, INS_PAD, 0, {DM, DM, BB, CM, DM, BB, FM, CM, DM, BB, FM, CM}, 16, 30, 0);
  // heartbeat kick from bar 2, sub bass with it
  drums(g, CH_KICK, INS_KICK, 60, 32, 48, "X.........x.....", 30);
  bass(g, 32, {BB, CM, DM}, 16, "R...............", 34);
  hats(g, 48, 32, "..c...c...c...c.", 20);

  // Part 2 (80-127): the beat fills in under the rising bells.
  drums(g, CH_KICK, INS_KICK, 60, 80, 48, "X...X...X...X...", 40);
  hats(g, 80, 32, "c.c.c.c.c.c.c.cc", 26);
  hats(g, 112, 16, "cccccccccccccccc", 34);
  bass(g, 80, {BB, FM}, 16, "R.......R...R...", 40);
  bass(g, 112, {CM}, 16, "R.R.R.R.O.O.O.O.", 42);
  for (const timeline::SyncEvent& e : timeline::EVENTS)
    if (e.part == 2 && e.row >= 112 && e.value != 0xFF)
      g.note(e.row, CH_SNARE, 60, INS_SNARE, 20 + (e.row - 112) * 2);
  riser(g, 112, 16, 60, 0x03, 6, 1);
}

// Parts 3-4 (128-187): the mask and the logo over a beat.
void title(Grid& g) {
  // Part 3 (128-159): a hit for each mask shape on the backbeats.
  crash(g, 128, 50);
  impact(g, 128, 56);
  drums(g, CH_KICK, INS_KICK, 60, 128, 32, "X.....X...X.....", 50);
  hats(g, 128, 32, "c.C.c.C.c.C.c.Cc", 30);
  bass(g, 128, {DM, BB}, 16, "R..R..R...R.R...", 46);
  for (const timeline::SyncEvent& e : timeline::EVENTS)
    if (e.part == 3 && e.value != 0xFF) {
      g.note(e.row, CH_SNARE, 60, INS_SNARE, 56);
      spread_note(g, e.row, LOGO_BELL[e.value], INS_BELL, 44);
    }

  // Part 4 (160-187): the logo's pulses as stabs, then the floor drops away.
  crash(g, 160, 40);
  drums(g, CH_KICK, INS_KICK, 60, 160, 16, "X.......X.......", 50);
  hats(g, 160, 16, "c.c.c.c.c.c.c.c.", 28);
  bass(g, 160, {FM}, 16, "R...R...R...R...", 44);
  spread_note(g, 162, 77, INS_BELL, 30);
  spread_note(g, 164, 81, INS_PLUCK, 50);
  spread_note(g, 166, 77, INS_PLUCK, 34);
  spread_note(g, 168, 81, INS_PLUCK, 50);
  g.note(172, CH_SNARE, 60, INS_SNARE, 50);
  impact(g, 176, 40);
  g.off(176, CH_BASS);
  g.note(176, CH_BASS, 36, INS_BASS, 30);
  g.off(184, CH_BASS);
  impact(g, 184, 34);
  riser(g, 176, 72, 48, 0x01, 4, 0);
  // the riser's swell: a slow volume slide up
  for (int r = 177; r < 248; ++r) g.at(r, CH_RISER).volume = (r % 4 == 0) ? 0x71 : 0;
}

void build(Grid& g) {
  // The eight brightness steps (a quick pick-up, then on the beat): a kick
  // and a rising pluck for each.
  static const int STEP[8] = {62, 64, 65, 67, 69, 70, 72, 74};
  for (const timeline::SyncEvent& e : timeline::EVENTS) {
    if (e.part != 5 || e.value < 1 || e.value > 8) continue;
    const int i = e.value - 1;
    g.note(e.row, CH_KICK, 60, INS_KICK, 36 + 3 * i);
    spread_note(g, e.row, STEP[i], INS_PLUCK, 40 + 2 * i, STEP[i] + 12, 18, 2);
  }
  pads(g, INS_PAD, 188, {DM, BB, FM, CM}, 16, 36, 244, true);
  bass(g, 188, {DM, BB}, 16, "R.......R.......", 44);
  bass(g, 220, {FM, CM}, 16, "R.R.R.R.R.R.R.R.", 46);
  g.off(248, CH_BASS);
  hats(g, 204, 16, "c.c.c.c.c.c.c.c.", 28);
  hats(g, 220, 28, "cccccccccccccccc", 32);
  // The zoom run: a snare on each beat, then sixteenths and a roll.
  for (int row = 220; row < 236; row += 4) g.note(row, CH_SNARE, 60, INS_SNARE, 36 + (row - 220));
  snare_run(g, 236, 12, 40, 60, true);
  drums(g, CH_KICK, INS_KICK, 60, 220, 28, "X...X...X...X...", 54);
  g.fx(247, CH_RISER, FX_EXT, 0xC2);  // cut the riser: a breath before the drop
}

// Tunnel: 22 bars from 252, D minor.
const char* TUNNEL_A =
    "A4 2 D5 2 F5 4 E5 4 D5 4 "
    "F5 6 D5 2 Bb4 8 "
    "C5 4 F5 4 A5 6 G5 2 "
    "E5 8 D5 4 C5 4 ";
const char* TUNNEL_B =
    "A5 4 G5 2 F5 2 E5 4 F5 4 "
    "D5 8 F5 4 Bb5 4 "
    "A5 6 G5 2 F5 4 C5 4 "
    "/E5 12 D5 2 E5 2 ";

void tunnel(Grid& g) {
  const int start = 252;
  const std::vector<Chord> prog = {DM, BB, FM, CM};
  crash(g, start, 60);
  impact(g, start, 60);
  // drums: four to the floor; bars 12-13 thin out
  drums(g, CH_KICK, INS_KICK, 60, start, 12 * 16, "X...X...X...X...", 60);
  drums(g, CH_KICK, INS_KICK, 60, start + 14 * 16, 8 * 16 - 4, "X...X...X...X...", 60);
  drums(g, CH_SNARE, INS_SNARE, 60, start, 12 * 16, "....X.......X...", 54);
  drums(g, CH_SNARE, INS_SNARE, 60, start + 14 * 16, 7 * 16, "....X.......X..g", 54);
  hats(g, start, 12 * 16, "c.o.c.o.c.o.c.oC", 34);
  hats(g, start + 12 * 16, 2 * 16, "c.c.c.c.c.c.c.c.", 26);
  hats(g, start + 14 * 16, 8 * 16 - 4, "ccoccco.ccocccoC", 36);
  // rolling octave bass
  bass(g, start, repeat(prog, 12), 16, "R.OR.OR.OR.OR.O.", 50);
  bass(g, start + 12 * 16, repeat(prog, 2), 16, "R...............", 44);
  bass(g, start + 14 * 16, repeat(prog, 8), 16, "R.OR.OR.OR.OR.O.", 52);
  g.off(start + 22 * 16 - 4, CH_BASS);
  pads(g, INS_PAD, start, repeat(prog, 22), 16, 30, start + 22 * 16 - 4);
  // sixteenth plucks, echoed; a sparser figure in the break
  arp(g, INS_PLUCK, start, repeat(prog, 12), 16, "0123012301230123", 12, 28, 12, 3);
  arp(g, INS_PLUCK, start + 12 * 16, repeat(prog, 2), 16, "0..2..1..3..2...", 12, 38, 18, 3);
  arp(g, INS_PLUCK, start + 14 * 16, repeat(prog, 8), 16, "0123401230124301", 12, 30, 12, 3);
  // the lead: phrases A and B, then A an octave up with echo
  MelodyStyle lead;
  lead.v = 46;
  melody(g, start + 4 * 16, TUNNEL_A, lead);
  melody(g, start + 8 * 16, TUNNEL_B, lead);
  MelodyStyle again = lead;
  again.v = 42;
  again.echo_v = 16;
  melody(g, start + 16 * 16, TUNNEL_A, again);
  // bars 12-13: the bells take over, bars 14-15 the riser climbs back
  MelodyStyle bells;
  bells.ins = INS_BELL;
  bells.ch = CH_LEAD;
  bells.v = 40;
  bells.release = false;
  melody(g, start + 12 * 16, "D5 6 F5 6 A5 4 Bb5 6 A5 6 F5 4", bells);
  riser(g, start + 14 * 16, 32, 48, 0x02, 8, 0);
  crash(g, start + 16 * 16, 56);
  impact(g, start + 16 * 16, 50);
  // end of the flight (row 600): the fill, the crash and the fade to black
  snare_run(g, start + 21 * 16, 12, 30, 58, true);
  crash(g, 600, 60);
  impact(g, 600, 60);
}

void fill_into_floor(Grid& g) {
  // 604-611: a short climb
  riser(g, 604, 8, 55, 0x08, 20, 3);
  drums(g, CH_PERC, INS_KICK, 72, 604, 8, "X.x.X.xX", 40);
}

// Floor: 17 bars from 612, A minor (a fifth above the tunnel, a fifth
// below the sphere room), a syncopated 3-3-4-3-3 kick under a straight
// backbeat, and a lead of its own that is harmonised in the last phrase.
const char* FLOOR_A =
    "E5 4 A5 4 C6 6 B5 2 "
    "A5 4 G5 4 E5 8 "
    "F5 4 A5 4 D6 6 C6 2 "
    "B5 8 /G#5 8 ";
const char* FLOOR_B =
    "A5 2 B5 2 C6 4 E6 4 D6 4 "
    "C6 6 B5 2 A5 8 "
    "D6 4 C6 4 A5 4 F5 4 "
    "E5 6 G#5 2 /A5 8 ";
const int A_MINOR[7] = {9, 11, 0, 2, 4, 5, 7};

void floor_section(Grid& g) {
  const int start = 612;
  const std::vector<Chord> prog = {AM7, FA, DMA, E_};
  const std::vector<Chord> chords = repeat(prog, 17);
  crash(g, start, 58);
  impact(g, start, 54);
  const int bars = 16 * 16;
  drums(g, CH_KICK, INS_KICK, 60, start, bars, "X..X..X...X..X..", 60);
  drums(g, CH_SNARE, INS_SNARE, 60, start, bars, "....X..g....X.g.", 54);
  hats(g, start, 4 * 16, "c.c.c.c.c.c.c.cC", 30);
  hats(g, start + 4 * 16, bars - 4 * 16, "Cc.cCcocCc.cCcoc", 34);
  bass(g, start, chords, 16, "R..O..R...R..O.5", 52);
  pads(g, INS_GLASS, start, chords, 16, 32, start + 17 * 16 - 4);
  arp(g, INS_PLUCK, start, repeat(prog, 16), 16, "0.2.1.2.3.2.1.2.", 12, 26, 12, 3);
  // the lead: A, B, then A an octave up in thirds, the bells answering
  MelodyStyle lead;
  lead.v = 46;
  lead.echo_v = 16;
  lead.vibrato = 0x53;
  melody(g, start + 4 * 16, FLOOR_A, lead);
  melody(g, start + 8 * 16, FLOOR_B, lead);
  MelodyStyle duet = lead;
  duet.echo_v = 0;
  duet.harmony_scale = A_MINOR;
  duet.v = 42;
  melody(g, start + 12 * 16, FLOOR_A, duet);
  crash(g, start + 12 * 16, 50);
  g.off(start + 17 * 16 - 4, CH_BASS);
  snare_run(g, start + 16 * 16 + 4, 12, 30, 58, true);
}

void white_out(Grid& g) {
  // 884-907: crash into white, then a riser into the sphere room
  crash(g, 884, 60);
  impact(g, 884, 56);
  pads(g, INS_GLASS, 884, {D7S}, 24, 40, 904);
  riser(g, 884, 24, 50, 0x04, 10, 2);
  drums(g, CH_KICK, INS_KICK, 60, 896, 12, "X...X...X.X.", 50);
  snare_run(g, 900, 8, 34, 60, true);
}

// Sphere room: 22 bars from 908, E minor, the climax.
void sphere(Grid& g) {
  const int start = 908;
  const std::vector<Chord> prog = {EM, CE, GE, DE};
  // the entries are carried by the crash; the impact stays under the kick
  crash(g, start, 54);
  impact(g, start, 40);
  const int full1 = 8 * 16, brk = 3 * 16, full2 = 11 * 16;
  const int again = start + full1 + brk;  // 1084, the second "5"
  for (int part = 0; part < 2; ++part) {
    const int s = part == 0 ? start : again;
    const int n = part == 0 ? full1 : full2;
    drums(g, CH_KICK, INS_KICK, 60, s, n, "X...X...X...X..x", 62);
    drums(g, CH_SNARE, INS_SNARE, 60, s, n, "....X.......X...", 56);
    hats(g, s, n, "CcoCCcoCCcoCCcoo", 36);
    bass(g, s, repeat(prog, n / 16), 16, "R.ROR.ROR.ROR.RO", 52);
    arp(g, INS_PLUCK, s, repeat(prog, n / 16), 16, "0120120120120123", 12, 26, 12, 3);
  }
  pads(g, INS_PAD, start, repeat(prog, 22), 16, 34, 0);
  // breakdown (bars 8-10): hats and bells over the pad, a riser back in
  hats(g, start + full1, brk, "c.c.c.c.c.c.c.c.", 22);
  bass(g, start + full1, repeat(prog, 3), 16, "R...............", 40);
  arp(g, INS_BELL, start + full1, repeat(prog, 3), 16, "0..1..2..3..4..5", 0, 34, 14, 3);
  riser(g, start + full1 + 32, 16, 52, 0x03, 8, 2);
  crash(g, again, 54);
  impact(g, again, 40);
  // lead: the tunnel's theme a tone higher, then harmonised in thirds
  MelodyStyle lead;
  lead.v = 48;
  lead.shift = 2;
  lead.echo_v = 16;
  melody(g, start, TUNNEL_A, lead);
  melody(g, start + 4 * 16, TUNNEL_B, lead);
  MelodyStyle duet = lead;
  duet.echo_v = 0;
  duet.harmony_scale = E_MINOR;
  duet.v = 44;
  melody(g, again + 16, TUNNEL_A, duet);
  melody(g, again + 5 * 16, TUNNEL_B, duet);
  MelodyStyle high = lead;
  high.shift = 12;
  high.v = 36;
  high.vibrato = 0x63;
  melody(g, again + 9 * 16, "E5 8 D5 4 C5 4 /B4 12 - 4", high);
  snare_run(g, again + 10 * 16 + 4, 12, 34, 62, true);
  // the last chord (1260) rings out while the room turns white
  crash(g, 1260, 64);
  impact(g, 1260, 64);
  g.note(1260, CH_BASS, EM.bass, INS_BASS, 50);
  g.off(1272, CH_BASS);
  for (int k = 0; k < 3; ++k) g.off(1272, CH_PAD1 + k);
  g.note(1260, CH_LEAD, 76, INS_BELL, 44);
  g.note(1264, CH_ARP, 83, INS_BELL, 30);
  g.note(1268, CH_ECHO, 88, INS_BELL, 20);
}

// Outro: D major from 1280.
const char* OUTRO_THEME =
    "F#5 6 E5 2 D5 8 "
    "F#5 4 A5 4 B5 8 "
    "A5 6 F#5 2 D5 4 E5 4 "
    "/E5 12 - 4 ";
const char* OUTRO_THEME2 =
    "A5 6 B5 2 A5 4 F#5 4 "
    "D5 8 F#5 4 E5 4 "
    "D5 6 E5 2 F#5 4 G5 4 "
    "/A5 12 - 4 ";

void outro(Grid& g) {
  const std::vector<Chord> prog = {DMAJ, BM7, GMAJ, ASUS};
  // 1280-1359: the plasma comes in on a swelling glass pad and bells
  pads(g, INS_GLASS, 1280, {DMAJ, BM7, GMAJ, ASUS, AMAJ}, 16, 36, 0);
  arp(g, INS_BELL, 1280, {DMAJ, BM7, GMAJ, ASUS, AMAJ}, 16, "0...1...2...1...", 12, 28, 12, 6);
  bass(g, 1312, {GMAJ, ASUS, AMAJ}, 16, "R...............", 36);
  // 1360-1655: the greetings groove; a breath on 1656-1663 before the
  // farewell
  const int gs = 1360;
  std::vector<Chord> greet = repeat(prog, 19);
  pads(g, INS_GLASS, gs, greet, 16, 34, 0, true);
  drums(g, CH_KICK, INS_KICK, 60, gs, 296, "X.......X.....x.", 46);
  drums(g, CH_SNARE, INS_SNARE, 60, gs + 16, 280, "....X.......X...", 38);
  hats(g, gs, 296, "c.cCc.cCc.cCc.co", 26);
  bass(g, gs, greet, 16, "R.....R...R...5.", 44);
  arp(g, INS_PLUCK, gs, greet, 16, "0.1.2.1.3.1.2.1.", 12, 22, 10, 3);
  MelodyStyle lead;
  lead.v = 40;
  lead.echo_v = 14;
  lead.vibrato = 0x43;
  melody(g, gs + 4 * 16, OUTRO_THEME, lead);
  melody(g, gs + 8 * 16, OUTRO_THEME2, lead);
  MelodyStyle bells;
  bells.ins = INS_BELL;
  bells.v = 36;
  bells.echo_v = 14;
  bells.delay = 6;
  bells.release = false;
  melody(g, gs + 12 * 16, OUTRO_THEME, bells);
  melody(g, gs + 16 * 16, "F#5 6 E5 2 D5 8 F#5 4 A5 4 B5 8 A5 8", bells);
  // 1664-1727: farewell; the beat thins out and stops
  const int fs = 1664;
  const std::vector<Chord> farewell = {GMAJ, GMAJ, ASUS, AMAJ};
  crash(g, fs, 30);
  pads(g, INS_GLASS, fs, farewell, 16, 34, 0, true);
  bass(g, fs, farewell, 16, "R.......R.......", 40);
  drums(g, CH_KICK, INS_KICK, 60, fs, 2 * 16, "X.......X.......", 38);
  hats(g, fs, 3 * 16, "c...c...c...c...", 20);
  arp(g, INS_PLUCK, fs, farewell, 16, "0...2...1...3...", 12, 22, 10, 6);
  MelodyStyle soft = bells;
  soft.v = 32;
  melody(g, fs + 16, "D5 8 F#5 8 E5 8 C#5 8", soft);
  // 1750: the last chord, D major, rings while the farewell fades and dies
  // away with it, just before the show ends (1791)
  const int last = 1750;
  pads(g, INS_GLASS, last, {DMAJ}, 16, 34, 0, true);
  g.note(last, CH_BASS, DMAJ.bass, INS_BASS, 40);
  g.off(last + 10, CH_BASS);
  g.note(last, CH_LEAD, 74, INS_BELL, 30);
  g.note(last + 8, CH_ECHO, 81, INS_BELL, 14);
  // The pads fade a few dB at a time; a last soft bell over their end
  // rings out about half a second before the show ends: no dead air, and
  // the show's last moments are quiet, not cut off.
  static const int FADE[][2] = {{8, 16}, {12, 11}, {16, 8}, {20, 6}, {24, 4}, {27, 3}, {29, 2}, {31, 1}, {32, 0}};
  for (const auto& f : FADE)
    for (int k = 0; k < 3; ++k) g.at(last + f[0], CH_PAD1 + k).volume = static_cast<uint8_t>(0x10 + f[1]);
  g.note(last + 32, CH_LEAD, 86, INS_BELL, 12);
  g.fx(last + 32, CH_LEAD, FX_EXT, 0xD2);  // two ticks late, off the fade's last step
  for (int k = 0; k < 3; ++k) g.off(last + 35, CH_PAD1 + k);
}


// Values that share a row go out in one tick, left to right: the row's last
// value on the sync channel, the ones before it on drum and effect channels
// that are silent there (to other players effect 7 is tremolo, which does
// nothing to a silent channel).
constexpr int SPARE_SYNC_CHANNELS[timeline::MAX_EVENTS_PER_ROW - 1] = {CH_SNARE, CH_HATS, CH_PERC, CH_FX};

void syncs(Grid& g) {
  for (int i = 0; i < timeline::EVENT_COUNT; ++i) {
    const timeline::SyncEvent& e = timeline::EVENTS[i];
    int first = i;
    while (first > 0 && timeline::EVENTS[first - 1].row == e.row) --first;
    const int ch = timeline::event_is_seen(i) ? CH_SYNC : SPARE_SYNC_CHANNELS[i - first];
    g.fx(e.row, ch, FX_SYNC, e.value);
  }
}

// The timeline's uneven rows: a speed command wherever a row's ticks differ
// from the row before, on a channel whose effect column is free there.
void speeds(Grid& g) {
  for (int r = 1; r < ROWS; ++r) {
    if (timeline::row_ticks(r) == timeline::row_ticks(r - 1)) continue;
    int ch = CHANNELS - 1;
    while (ch >= 0 && (g.at(r, ch).effect || g.at(r, ch).param)) --ch;
    if (ch >= 0) g.fx(r, ch, FX_SPEED, static_cast<uint8_t>(timeline::row_ticks(r)));  // else the timing tests fail
  }
}

// ---- cutting the grid into patterns ----------------------------------------------

bool rows_equal(const Grid& g, int a, int b) {
  return std::equal(g.cells.begin() + a * CHANNELS, g.cells.begin() + (a + 1) * CHANNELS,
                    g.cells.begin() + b * CHANNELS);
}
bool row_empty(const Grid& g, int r) {
  for (int c = 0; c < CHANNELS; ++c)
    if (!g.cells[static_cast<size_t>(r * CHANNELS + c)].empty()) return false;
  return true;
}

// A channel whose effect column is free on every given row.
int free_effect_channel(const std::vector<XmCell>& rows, const std::vector<int>& which) {
  for (int c = CHANNELS - 1; c >= 0; --c) {
    bool ok = true;
    for (int r : which)
      if (rows[static_cast<size_t>(r * CHANNELS + c)].effect ||
          rows[static_cast<size_t>(r * CHANNELS + c)].param)
        ok = false;
    if (ok) return c;
  }
  return -1;
}

void set_effect(std::vector<XmCell>& rows, int row, int ch, uint8_t effect, uint8_t param) {
  rows[static_cast<size_t>(row * CHANNELS + ch)].effect = effect;
  rows[static_cast<size_t>(row * CHANNELS + ch)].param = param;
}

// Cuts grid rows [from, to) of one section into patterns of at most 64 rows.
// A bar (or two) that the next bars repeat exactly becomes a pattern of its
// own that loops (the loop starts on its row 0, so the next pattern still
// starts at row 0 in every player); runs of empty rows become one row held
// with a pattern delay; a section whose length is not whole bars ends in a
// longer pattern cut short with a break.
void cut_section(const Grid& g, int from, int to, std::vector<XmPattern>& out) {
  std::vector<XmCell> rows;
  auto flush = [&](bool last) {
    const int used = static_cast<int>(rows.size()) / CHANNELS;
    if (used == 0) return;
    XmPattern p;
    p.rows = used;
    if (last && (to - from) % 16 != 0) {
      p.rows = (used + 15) / 16 * 16;
      rows.resize(static_cast<size_t>(p.rows * CHANNELS));
      set_effect(rows, used - 1, free_effect_channel(rows, {used - 1}), FX_BREAK, 0);
    }
    p.cells = std::move(rows);
    rows.clear();
    out.push_back(std::move(p));
  };
  int r = from;
  while (r < to) {
    bool looped = false;
    for (int len : {32, 16}) {
      if ((r - from) % 16 != 0) break;
      int times = 1;
      while (r + (times + 1) * len <= to && times < 15) {
        bool same = true;
        for (int k = 0; k < len && same; ++k) same = rows_equal(g, r + k, r + times * len + k);
        if (!same) break;
        ++times;
      }
      if (times < 2) continue;
      std::vector<XmCell> block(g.cells.begin() + r * CHANNELS, g.cells.begin() + (r + len) * CHANNELS);
      const int ch = free_effect_channel(block, {0, len - 1});
      if (ch < 0) continue;
      flush(false);
      rows = std::move(block);
      set_effect(rows, 0, ch, FX_EXT, 0x60);
      set_effect(rows, len - 1, ch, FX_EXT, static_cast<uint8_t>(0x60 + times - 1));
      r += len * times;
      flush(r >= to);
      looped = true;
      break;
    }
    if (looped) continue;
    if (row_empty(g, r)) {
      int run = 1;
      while (r + run < to && run < 16 && row_empty(g, r + run)) ++run;
      if (run >= 3) {
        const int at = static_cast<int>(rows.size()) / CHANNELS;
        rows.insert(rows.end(), CHANNELS, XmCell{});
        set_effect(rows, at, CH_SYNC, FX_EXT, static_cast<uint8_t>(0xE0 + run - 1));
        r += run;
        if (static_cast<int>(rows.size()) / CHANNELS == 64) flush(r >= to);
        continue;
      }
    }
    rows.insert(rows.end(), g.cells.begin() + r * CHANNELS, g.cells.begin() + (r + 1) * CHANNELS);
    ++r;
    if (static_cast<int>(rows.size()) / CHANNELS == 64) flush(r >= to);
  }
  flush(true);
}

// A section's mix: levels in percent of the written volumes. The kick, the
// bass and the lead hold the centre; where they would crowd out the stereo
// field the voices that are spread (pads, arpeggios and their echoes, hats)
// are lifted and the bass steps back a little.
struct Mix {
  int bass, pads, arp, echo, hats;
};
void mix(Grid& g, const Mix& m) {
  g.level[CH_BASS] = m.bass;
  g.level[CH_PAD1] = g.level[CH_PAD2] = g.level[CH_PAD3] = m.pads;
  g.level[CH_ARP] = m.arp;
  g.spread_echo = m.echo;
  g.level[CH_HATS] = m.hats;
}

}  // namespace

XmModule compose_module() {
  // The energy arc: the tunnel drives, the floor lifts a little above it,
  // the sphere room is the loudest and widest, the outro settles.
  Grid g;
  intro(g);
  mix(g, {85, 130, 150, 170, 150});
  title(g);
  mix(g, {80, 140, 170, 200, 170});
  build(g);
  g.gain = 88;
  mix(g, {90, 140, 145, 170, 125});
  tunnel(g);
  fill_into_floor(g);
  g.gain = 92;
  mix(g, {86, 165, 170, 200, 140});
  floor_section(g);
  g.gain = 100;
  mix(g, {88, 130, 135, 170, 120});
  white_out(g);
  g.gain = 112;
  sphere(g);
  g.gain = 100;
  mix(g, {92, 118, 125, 140, 115});
  outro(g);
  syncs(g);
  speeds(g);

  // Section boundaries: each section starts a new pattern.
  const int sections[][2] = {{0, 80},      {80, 128},    {128, 160},   {160, 188},  {188, 252},
                             {252, 604},   {604, 612},   {612, 884},   {884, 908},  {908, 1260},
                             {1260, 1280}, {1280, 1360}, {1360, 1664}, {1664, ROWS}};
  std::vector<XmPattern> cut;
  for (const auto& sec : sections) cut_section(g, sec[0], sec[1], cut);

  XmModule m;
  m.name = "minds";
  m.channels = CHANNELS;
  m.speed = timeline::ROW_TICKS;
  m.bpm = timeline::BPM;
  m.restart = 0;
  for (XmPattern& p : cut) {
    size_t index = m.patterns.size();
    for (size_t i = 0; i < m.patterns.size(); ++i)
      if (m.patterns[i].rows == p.rows && m.patterns[i].cells == p.cells) index = i;
    if (index == m.patterns.size()) m.patterns.push_back(std::move(p));
    m.orders.push_back(static_cast<uint8_t>(index));
  }
  m.instruments = compose_instruments();
  return m;
}

std::vector<uint8_t> compose_minds_xm() { return xm_write(compose_module()); }
