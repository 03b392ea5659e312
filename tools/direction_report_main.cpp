// direction_report: how the show films its three 3D sets, measured on the
// frames a viewer sees. Runs the show headless in this process (60 frames a
// second by default) and, for every frame of parts 5-12, takes the picture,
// which object drew each pixel (the renderer's object hook), the head
// camera and the credit on screen; then prints, set by set: the shots (found
// as large changes from one frame to the next) and whether each cut lands on
// a bar line of the music; the subject's share of the frame, edge touching,
// colour and dark pixels; black sky and what blocks the view on the floor;
// the credits against the cuts; each set's hue. Figures are for the frames
// shown, so a change of the data shows in them directly.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/ds32.h"
#include "display/frame_clock.h"
#include "driver/demo.h"
#include "driver/demo_script.h"
#include "host/cli.h"
#include "host/pc/keyboard.h"
#include "host/pc/machine.h"
#include "host/runtime.h"
#include "host/video.h"
#include "render/render.h"
#include "scene/math3d.h"
#include "tools/headless_show.h"
#include "apps/scenerender.h"
#include "host/export/png.h"
#include "tools/timeline.h"

namespace {

const char USAGE[] =
    "usage: direction_report [--fps N]\n"
    "       direction_report --frames-of-part N[-M] FPS\n"
    "Runs the show headless and prints how its 3D parts are filmed:\n"
    "  shots     cuts found as large frame-to-frame changes (mean change of\n"
    "            8 x 8 block brightness over 5 times its neighbourhood's),\n"
    "            each with its time, its distance from the nearest bar line\n"
    "            and what the shot holds\n"
    "  tunnel    the fighter's share of the frame per shot; its entrance; the\n"
    "            hue distance between the fighter and the tunnel pixels round\n"
    "            it; fighter pixels under 10 %% brightness; credits against cuts\n"
    "  floor     black sky (near-black pixels no sculpture covers); pieces\n"
    "            other than the one the camera aims at covering > 20 %% of\n"
    "            the frame; the opening; near-black sculpture pixels\n"
    "  sphere    the blob's share of the frame, frames where it touches the\n"
    "            frame's edge, its saturation; breakdown against drop\n"
    "  look      each set's mean hue on its subject's pixels\n"
    "The second form prints how many frames parts N to M last at FPS.\n";

// Frames are measured only at 320 × 240, which gives 40 × 30 blocks of 8 × 8. Objects with an
// index of 16 or more count as background.
constexpr int W = 320, H = 240, BW = W / 8, BH = H / 8, MAX_OBJECTS = 16;

// ---- colour -------------------------------------------------------------------

struct Hsv {
  double h, s, v;  // degrees, 0-1, 0-1
};
Hsv hsv(uint32_t c) {
  const double r = ((c >> 16) & 255) / 255.0, g = ((c >> 8) & 255) / 255.0, b = (c & 255) / 255.0;
  const double hi = std::max({r, g, b}), lo = std::min({r, g, b}), d = hi - lo;
  double h = 0;
  if (d > 0) {
    if (hi == r) h = 60 * std::fmod((g - b) / d + 6, 6.0);
    else if (hi == g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
  }
  return {h, hi > 0 ? d / hi : 0, hi};
}

// Hues averaged as directions, each weighted by its saturation, so grey
// pixels do not pull the mean.
struct HueSum {
  // weight and saturation add the same values. The mean hue comes from the summed direction (x,
  // y).
  double x = 0, y = 0, weight = 0, saturation = 0;
  long count = 0;
  void add(const Hsv& c) {
    x += c.s * std::cos(c.h * M_PI / 180);
    y += c.s * std::sin(c.h * M_PI / 180);
    weight += c.s;
    saturation += c.s;
    ++count;
  }
  void add(const HueSum& o) {
    x += o.x, y += o.y, weight += o.weight, saturation += o.saturation, count += o.count;
  }
  // The summed direction must be longer than 0.02 per pixel: 1000 pixels need a length above 20.
  // Opposite hues cancel, as grey pixels do.
  bool has_hue() const { return count > 0 && std::hypot(x, y) > 0.02 * double(count); }
  double hue() const {
    const double h = std::atan2(y, x) * 180 / M_PI;
    return h < 0 ? h + 360 : h;
  }
  double mean_saturation() const { return count ? saturation / double(count) : 0; }
};
// Distance the short way round the circle: 350 and 10 are 20 degrees apart.
double hue_distance(double a, double b) {
  const double d = std::fabs(a - b);
  return d > 180 ? 360 - d : d;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = size_t(q * double(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// ---- what one frame holds -----------------------------------------------------------

struct Frame {
  uint32_t part = 0;
  double seconds = 0;       // from the start of the show
  int32_t scene_int = 0;    // the scene clock, rounded
  // Brightness uses luma weights 0.299, 0.587 and 0.114 on 0-255 channels.
  float lum[BW * BH] = {};  // mean brightness of each 8 x 8 block
  bool credit = false;      // credit text at the top left
  const char* credit_text = nullptr;
  // The 3D objects: all of them, and per object (by list index).
  long drawn = 0;
  bool drawn_touches_edge = false;
  HueSum subject;  // every object pixel
  long dark = 0;   // object pixels under 10 % brightness
  long black_sculpture = 0;  // object pixels with R + G + B < 45
  HueSum ring;     // background pixels round the objects' box (the tunnel)
  long black_sky = 0;
  int aimed = -1;                      // object nearest the camera's target
  float share[MAX_OBJECTS] = {};       // each object's share of the frame
  bool spans[MAX_OBJECTS] = {};        // ... touching two opposite edges
  int pieces = 0;                      // objects covering at least 0.5 % of the frame
  double eye[3] = {}, target[3] = {};
};

// analyse fills this with one entry per shown frame of parts 5-12, and report reads it at exit.
std::vector<Frame> frames;
// Filled in by on_object while a frame is drawn and cleared after each shown frame.
std::vector<int16_t> owner(W * H, -1);  // object index per pixel, -1: none
std::vector<uint32_t> depth_before(W * H);
int fps = 60;
uint32_t last_part = 0;

// Object index in the scene's list.
int object_index(const Object* o) {
  // Position in render_scene's linked list, or -1 if the object is not in it.
  int i = 0;
  for (const Object* p = render_scene.objects; p; p = p->next, ++i)
    if (p == o) return i;
  return -1;
}
// Name of the object at that position in show_scene's list, or "?" when the list is shorter.
const char* object_name(int index) {
  int i = 0;
  for (const Object* p = show_scene.objects; p; p = p->next, ++i)
    if (i == index) return p->name;
  return "?";
}

// Pixels whose depth an object changed are its own (until a nearer one
// draws over them).
void on_object(const Object* o, bool drawn) {
  // The hook is called with drawn false before an object renders, which snapshots the depth
  // buffer, and with drawn true afterwards. Every pixel whose depth then differs is claimed, so a
  // nearer object drawn later takes pixels over. Pixels drawn without a depth change are not
  // claimed.
  const uint32_t* depth = render_state.depth_buffer;
  // The hook does nothing without a depth buffer or at any other screen size.
  if (!depth || render_state.screen_width != W || render_state.screen_height != H) return;
  if (!drawn) {
    std::memcpy(depth_before.data(), depth, sizeof(uint32_t) * W * H);
    return;
  }
  const int index = object_index(o);
  for (int i = 0; i < W * H; ++i)
    if (depth[i] != depth_before[i]) owner[size_t(i)] = int16_t(index);
}

// Translation taken from elements 3, 7 and 11, the last column of a row-major 4 × 4 matrix.
Vec3 translation(const Matrix& m) { return {m.m[3], m.m[7], m.m[11]}; }

// Distance from p to an object's box in world space (its own frame).
double box_distance(const Object* o, Vec3 p) {
  // The point is taken into the object's own frame. The code treats bbox[0], [2] and [4] as upper
  // bounds and [1], [3] and [5] as lower ones. A point inside the box gives 0.
  vec_untransform(p, o->matrix);
  const double dx = std::max({double(o->bbox[1]) - p.x, 0.0, double(p.x) - o->bbox[0]});
  const double dy = std::max({double(o->bbox[3]) - p.y, 0.0, double(p.y) - o->bbox[2]});
  const double dz = std::max({double(o->bbox[5]) - p.z, 0.0, double(p.z) - o->bbox[4]});
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Counts light grey pixels (equal channels, each at least 160) in the top 24 rows; 20 or more
// means a credit is on screen.
bool credit_text_at_top(const std::vector<uint32_t>& px) {
  int grey = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < W; ++x) {
      const uint32_t p = px[size_t(y * W + x)];
      const uint32_t r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
      grey += r == g && g == b && r >= 160;
    }
  return grey >= 20;
}

void analyse(const std::vector<uint32_t>& px, uint32_t part) {
  Frame f;
  f.part = part;
  // The time comes from the count of shown frames, so it marks the end of the frame. print_shots
  // takes off 1/fps to get the moment the frame appears.
  f.seconds = double(host_shown_count()) / fps;
  f.scene_int = scene_time_int;
  for (int by = 0; by < BH; ++by)
    for (int bx = 0; bx < BW; ++bx) {
      double sum = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          const uint32_t c = px[size_t((by * 8 + y) * W + bx * 8 + x)];
          sum += 0.299 * ((c >> 16) & 255) + 0.587 * ((c >> 8) & 255) + 0.114 * (c & 255);
        }
      f.lum[by * BW + bx] = float(sum / 64);
    }
  f.credit = credit_text_at_top(px);
  f.credit_text = credit_for_time(scene_time_int);

  const Camera* cam = show_scene.cameras;
  if (cam) {
    const Vec3 e = translation(cam->matrix);
    f.eye[0] = e.x, f.eye[1] = e.y, f.eye[2] = e.z;
    if (cam->target_node) {
      const Vec3 t = translation(cam->target_node->matrix);
      f.target[0] = t.x, f.target[1] = t.y, f.target[2] = t.z;
    }
  }
  // Object measurements cover parts 6-12 only. Part 5 frames carry brightness blocks, credit and
  // camera only.
  const bool scene_drawn = part >= 6 && part <= 12;
  if (scene_drawn) {
    // The piece the camera aims at.
    const Vec3 aim{float(f.target[0]), float(f.target[1]), float(f.target[2])};
    double nearest = 1e30;
    int i = 0;
    for (const Object* o = show_scene.objects; o; o = o->next, ++i) {
      // Hidden objects are skipped, but i still counts them, so aimed stays a list position.
      if (o->node && !(o->node->flags & NODE_VISIBLE)) continue;
      const double d = box_distance(o, aim);
      if (d < nearest) nearest = d, f.aimed = i;
    }
    std::vector<long> share(MAX_OBJECTS, 0);
    std::vector<uint8_t> edges(MAX_OBJECTS, 0);  // bits: left, right, top, bottom
    int x0 = W, x1 = -1, y0 = H, y1 = -1;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int o = owner[size_t(y * W + x)];
        const uint32_t c = px[size_t(y * W + x)];
        // Unowned pixels are background. They count as black sky when their brightest channel is
        // below 16.
        if (o < 0 || o >= MAX_OBJECTS) {
          const uint32_t hi = std::max({(c >> 16) & 255, (c >> 8) & 255, c & 255});
          f.black_sky += hi < 16;
          continue;
        }
        ++f.drawn;
        ++share[size_t(o)];
        // Edge bits: 1 left, 2 right, 4 top, 8 bottom.
        edges[size_t(o)] |= (x == 0) | (x == W - 1) << 1 | (y == 0) << 2 | (y == H - 1) << 3;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        const Hsv v = hsv(c);
        f.subject.add(v);
        f.dark += v.v < 0.1;
        f.black_sculpture += ((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255) < 45;
      }
    for (size_t o = 0; o < share.size(); ++o) {
      f.share[o] = float(double(share[o]) / (W * H));
      // An object spans the frame when it touches both left and right, or both top and bottom.
      f.spans[o] = (edges[o] & 3) == 3 || (edges[o] & 12) == 12;
      if (f.share[o] >= 0.005f) ++f.pieces;
      if (edges[o]) f.drawn_touches_edge = true;
    }
    if (f.drawn > 0) {
      // The ring is the unowned pixels within 12 pixels of the box around all drawn objects,
      // clipped to the frame.
      const int m = 12;
      for (int y = std::max(0, y0 - m); y <= std::min(H - 1, y1 + m); ++y)
        for (int x = std::max(0, x0 - m); x <= std::min(W - 1, x1 + m); ++x)
          if (owner[size_t(y * W + x)] < 0) f.ring.add(hsv(px[size_t(y * W + x)]));
    }
  }
  frames.push_back(f);
}

// ---- reading the frames ---------------------------------------------------------------

double part_end_seconds(int p) { return timeline::row_seconds(timeline::EVENTS[timeline::part_end_event(p)].row); }

// Seconds to the nearest bar line (16 rows) counted from `first_row`.
double from_bar(double seconds, int first_row) {
  // The offset is signed and positive after the bar. Bar lines are every 16 rows from first_row to
  // the song's end, and rows before first_row are never tried.
  double best = 1e9;
  for (int row = first_row; row < timeline::SONG_ROWS; row += 16) {
    const double d = seconds - timeline::row_seconds(row);
    if (std::fabs(d) < std::fabs(best)) best = d;
  }
  return best;
}

double block_change(const Frame& a, const Frame& b) {
  double sum = 0;
  // Mean absolute brightness change over all 1200 blocks, on the 0-255 scale.
  for (int i = 0; i < BW * BH; ++i) sum += std::fabs(a.lum[i] - b.lum[i]);
  return sum / (BW * BH);
}

// Frames (indices) where a new shot starts within [from, to): the first,
// then every frame whose change from the one before stands out from the
// changes around it.
std::vector<size_t> shots_in(size_t from, size_t to) {
  // change[0] stays 0 because the set's first frame has no predecessor in it. Each candidate is
  // compared with the median of the changes around it, up to 8 frames each side, leaving out
  // itself. A cut needs a change above 12 and above 5 × that median: with a median of 1.5, a
  // change of 14 passes, since 14 > 12 and 14 > 7.5.
  std::vector<size_t> starts{from};
  std::vector<double> change(to - from, 0);
  for (size_t i = from + 1; i < to; ++i) change[i - from] = block_change(frames[i - 1], frames[i]);
  for (size_t i = from + 2; i + 1 < to; ++i) {
    std::vector<double> around;
    for (size_t k = std::max(from + 1, i - 8); k < std::min(to, i + 9); ++k)
      if (k != i) around.push_back(change[k - from]);
    const double usual = quantile(around, 0.5);
    if (change[i - from] > 12 && change[i - from] > 5 * usual) starts.push_back(i);
  }
  return starts;
}

struct Range {
  size_t from, to;  // frame indices
};
Range part_frames(uint32_t first, uint32_t last) {
  // from is the first matching frame index and to is one past the last; no match gives 0, 0. Any
  // frames between them from other parts fall inside the range.
  Range r{frames.size(), 0};
  for (size_t i = 0; i < frames.size(); ++i)
    if (frames[i].part >= first && frames[i].part <= last) r.from = std::min(r.from, i), r.to = i + 1;
  if (r.from > r.to) r.from = r.to = 0;
  return r;
}

// The drawn pixels' share of the frame in percent, not a fraction as in Frame::share.
double share_of(const Frame& f) { return 100.0 * double(f.drawn) / (W * H); }

void print_shots(const char* set, const std::vector<size_t>& starts, size_t end, int bar_row, bool fighter);

// One set's frames and shots, with the shots printed under its title.
struct Set {
  Range frames;
  std::vector<size_t> shots;
};
// The frames are found, cut into shots and printed in one go, so shots and prints always agree.
Set set_of(const char* title, uint32_t first, uint32_t last, int bar_row, bool fighter) {
  Set s{part_frames(first, last), {}};
  s.shots = shots_in(s.frames.from, s.frames.to);
  print_shots(title, s.shots, s.frames.to, bar_row, fighter);
  return s;
}

void print_shots(const char* set, const std::vector<size_t>& starts, size_t end, int bar_row,
                 bool fighter) {
  std::printf("%s: %zu shots\n", set, starts.size());
  for (size_t s = 0; s < starts.size(); ++s) {
    // A shot runs to the next shot's start, or to the end of the set for the last shot.
    const size_t a = starts[s], b = s + 1 < starts.size() ? starts[s + 1] : end;
    std::vector<double> shares;
    for (size_t i = a; i < b; ++i) shares.push_back(share_of(frames[i]));
    // The start is shown 1/fps earlier, when the first frame appears. The length adds that one
    // frame back.
    std::printf("  %6.2f-%6.2f s  %5.2f s  ", frames[a].seconds - 1.0 / fps, frames[b - 1].seconds,
                frames[b - 1].seconds - frames[a].seconds + 1.0 / fps);
    if (s == 0)
      std::printf("part starts              ");
    else
      std::printf("cut %+5.2f s from a bar  ", from_bar(frames[a].seconds - 1.0 / fps, bar_row));
    std::printf("  %s share median %5.1f %%  10th pct %5.1f %%  least %5.1f %%\n", fighter ? "fighter" : "subject",
                quantile(shares, 0.5), quantile(shares, 0.1), quantile(shares, 0.0));
  }
}

HueSum subject_hue(Range r, uint32_t part) {
  HueSum h;
  for (size_t i = r.from; i < r.to; ++i)
    if (frames[i].part == part) h.add(frames[i].subject);
  return h;
}

void report() {
  std::printf("direction report: %zu frames of parts 5-12 at %d fps\n\n", frames.size(), fps);

  // ---- the tunnel ----
  const Set tunnel_set = set_of("tunnel (parts 6-7)", 6, 7, 252, true);
  // Parts 6-7 are cut against bar lines counted from row 252.
  const Range tunnel = tunnel_set.frames;
  const std::vector<size_t>& chase = tunnel_set.shots;
  {
    // The entrance: the first frames with the fighter.
    size_t first = tunnel.to;
    // The entrance is the first frame with any fighter pixels. The scan then moves to the first
    // frame after it where the fighter no longer touches an edge.
    for (size_t i = tunnel.from; i < tunnel.to && first == tunnel.to; ++i)
      if (frames[i].drawn > 0) first = i;
    size_t whole = first;
    while (whole < tunnel.to && frames[whole].drawn_touches_edge) ++whole;
    if (first < tunnel.to)
      std::printf("  entrance: fighter first seen at %.2f s (%.2f s into part 6), %.1f %% of the frame, %s; "
                  "whole in the frame from %.2f s\n",
                  frames[first].seconds, frames[first].seconds - part_end_seconds(5), share_of(frames[first]),
                  frames[first].drawn_touches_edge ? "entering across the frame's edge" : "whole at once (pop-in)",
                  frames[std::min(whole, tunnel.to - 1)].seconds);
    double distance = 0;
    long counted = 0, dark = 0, pixels = 0;
    HueSum fighter, walls;
    for (size_t i = tunnel.from; i < tunnel.to; ++i) {
      const Frame& f = frames[i];
      // Only part 6 frames where the fighter covers at least 0.3 % of the frame are counted.
      if (f.part != 6 || share_of(f) < 0.3) continue;
      if (f.subject.has_hue() && f.ring.has_hue()) {
        distance += hue_distance(f.subject.hue(), f.ring.hue());
        ++counted;
      }
      dark += f.dark;
      pixels += f.drawn;
      fighter.add(f.subject);
      walls.add(f.ring);
    }
    std::printf("  fighter against the tunnel round it: hue distance %.0f deg, frame by frame the mean %.0f deg "
                "over %ld frames (fighter %.0f deg, walls %.0f deg)\n",
                hue_distance(fighter.hue(), walls.hue()), counted ? distance / double(counted) : 0.0, counted,
                fighter.hue(), walls.hue());
    std::printf("  fighter pixels under 10 %% brightness: %.2f %%\n", pixels ? 100.0 * double(dark) / double(pixels) : 0.0);
    // Credits: each run of one credit against the cuts.
    std::printf("  credits:");
    size_t i = tunnel.from;
    bool any = false;
    // A credit run is a stretch of frames showing a credit whose credit_text pointer matches the
    // run's first frame.
    while (i < tunnel.to) {
      if (!frames[i].credit) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j + 1 < tunnel.to && frames[j + 1].credit && frames[j + 1].credit_text == frames[i].credit_text) ++j;
      double nearest = 1e9;
      int inside = 0;
      for (size_t c : chase) {
        // The time the run's last frame ends minus the time the cut's frame appears; positive
        // means the credit leaves after the cut.
        const double d = frames[j].seconds - frames[c].seconds + 1.0 / fps;  // shown past the cut
        if (std::fabs(d) < std::fabs(nearest)) nearest = d;
        // A cut counts as inside when it falls after the run's first frame and no later than its
        // last.
        inside += c > i && c <= j;
      }
      std::printf("%s \"%s\" %.2f-%.2f s, leaves %+.2f s from the nearest cut%s", any ? ";" : "",
                  frames[i].credit_text ? frames[i].credit_text : "?", frames[i].seconds - 1.0 / fps,
                  frames[j].seconds, nearest, inside ? ", a cut inside it" : "");
      any = true;
      i = j + 1;
    }
    std::printf("%s\n", any ? "" : " none seen");
  }

  // ---- the floor ----
  std::printf("\n");
  const Set floor_set = set_of("floor (part 8)", 8, 8, 612, false);
  const Range floor = floor_set.frames;
  const std::vector<size_t>& floor_shots = floor_set.shots;
  {
    std::vector<double> sky;
    long black = 0, pixels = 0;
    double longest = 0, run = 0, largest = 0, largest_at = 0, longest_at = 0;
    int largest_piece = -1, crossing = 0;
    double crossing_at = 0;
    for (size_t s = 0; s < floor_shots.size(); ++s) {
      const size_t a = floor_shots[s], b = s + 1 < floor_shots.size() ? floor_shots[s + 1] : floor.to;
      // The shot is about the piece the camera aims at most.
      std::vector<int> aimed(MAX_OBJECTS, 0);
      for (size_t i = a; i < b; ++i)
        if (frames[i].aimed >= 0 && frames[i].aimed < MAX_OBJECTS) ++aimed[size_t(frames[i].aimed)];
      const int subject = int(std::max_element(aimed.begin(), aimed.end()) - aimed.begin());
      std::printf("  shot %zu is about %s\n", s + 1, object_name(subject));
      run = 0;
      for (size_t i = a; i < b; ++i) {
        const Frame& f = frames[i];
        sky.push_back(100.0 * double(f.black_sky) / (W * H));
        black += f.black_sculpture;
        pixels += f.drawn;
        double other = 0;
        int which = -1;
        bool across = false;
        for (int o = 0; o < MAX_OBJECTS; ++o) {
          if (o == subject) continue;
          if (f.share[o] > other) other = f.share[o], which = o;
          across |= f.spans[o] && f.share[o] >= 0.05f;
        }
        // The run collects seconds while another piece covers more than 20 % and restarts at 0
        // when none does. It is reset at each shot start, so no run spans a cut.
        run = other > 0.2 ? run + 1.0 / fps : 0;
        if (run > longest) longest = run, longest_at = f.seconds;
        if (other > largest) largest = other, largest_at = f.seconds, largest_piece = which;
        // Only the first frame with a crossing sets crossing_at.
        if (across && !crossing) crossing_at = f.seconds;
        crossing += across;
      }
    }
    std::printf("  black sky: median %.1f %% of the frame, 90th percentile %.1f %%\n", quantile(sky, 0.5),
                quantile(sky, 0.9));
    std::printf("  a piece the shot is not about covers > 20 %% of the frame: longest %.2f s (ending %.2f s); "
                "largest %.1f %% (%s at %.2f s)\n",
                longest, longest_at, 100 * largest, largest_piece >= 0 ? object_name(largest_piece) : "-", largest_at);
    std::printf("  across the lens (a piece the shot is not about, >= 5 %% of the frame, edge to edge): %d frames%s",
                crossing, crossing ? "" : "\n");
    if (crossing) std::printf(", first at %.2f s\n", crossing_at);
    if (floor.to > floor.from) {
      // The opening frame is half a second in, or the set's last frame if it is shorter.
      const Frame& f = frames[floor.from + std::min<size_t>(size_t(fps / 2), floor.to - floor.from - 1)];
      std::printf("  opening (%.2f s): camera at height %.0f, aimed at %s, %d pieces in the frame, sculptures "
                  "%.1f %% of it\n",
                  f.seconds, f.eye[1], f.aimed >= 0 ? object_name(f.aimed) : "-", f.pieces, share_of(f));
    }
    std::printf("  near-black sculpture pixels (R+G+B < 45): %.1f %%\n", pixels ? 100.0 * double(black) / double(pixels) : 0.0);
  }

  // ---- the sphere room ----
  std::printf("\n");
  const Range sphere = set_of("sphere room (parts 10-12)", 10, 12, 908, false).frames;
  {
    std::vector<double> share;
    long touching = 0, counted = 0;
    HueSum blob;
    for (size_t i = sphere.from; i < sphere.to; ++i) {
      const Frame& f = frames[i];
      // Only part 11 frames are measured, though the range covers parts 10-12.
      if (f.part != 11) continue;
      share.push_back(share_of(f));
      touching += f.drawn_touches_edge;
      ++counted;
      blob.add(f.subject);
    }
    std::printf("  part 11: blob median %.1f %% of the frame (10th pct %.1f %%, 90th %.1f %%); touching the frame's "
                "edge in %.1f %% of %ld frames; mean saturation of its pixels %.2f\n",
                quantile(share, 0.5), quantile(share, 0.1), quantile(share, 0.9),
                counted ? 100.0 * double(touching) / double(counted) : 0.0, counted, blob.mean_saturation());
    // The breakdown (bars 8-11 of the room's music) against the drop after it.
    auto section = [&](double from_bar_n, double to_bar_n, const char* name) {
      // Bar n of the room's music starts at row 908 + 16n: bar 8 is row 1036.
      const double a = timeline::row_seconds(908 + int(16 * from_bar_n)), b = timeline::row_seconds(908 + int(16 * to_bar_n));
      std::vector<double> s;
      double turn = 0, seconds = 0;
      // The loop starts one frame in, so each frame has a previous one to compare the eye with.
      for (size_t i = sphere.from + 1; i < sphere.to; ++i) {
        const Frame &f = frames[i], &p = frames[i - 1];
        if (f.seconds < a || f.seconds >= b) continue;
        s.push_back(share_of(f));
        // The eye's swing round its target, degrees a second.
        double u[3], v[3];
        // The swing is the angle between the eye-to-target offsets of consecutive frames; the max
        // guards a zero-length offset.
        for (int k = 0; k < 3; ++k) u[k] = p.eye[k] - p.target[k], v[k] = f.eye[k] - f.target[k];
        const double nu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]),
                     nv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        const double c = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / std::max(1e-9, nu * nv);
        const double deg = std::acos(std::clamp(c, -1.0, 1.0)) * 180 / M_PI;
        // A step of 20 degrees or more in one frame is left out of both the angle and the time.
        if (deg < 20) turn += deg, seconds += 1.0 / fps;  // a cut is not a swing
      }
      std::printf("  %-9s %6.2f-%6.2f s: blob median %5.1f %% of the frame, camera swings %5.1f deg/s round it\n", name,
                  a, b, quantile(s, 0.5), seconds > 0 ? turn / seconds : 0.0);
    };
    section(4, 8, "before");
    section(8, 11, "breakdown");
    section(11, 15, "drop");
  }

  // ---- a look per set ----
  std::printf("\nlook: mean hue of the subject's pixels (saturation-weighted)\n");
  // Each set's look uses one part only: 6, 8 and 11.
  const HueSum hues[3] = {subject_hue(tunnel, 6), subject_hue(floor, 8), subject_hue(sphere, 11)};
  const char* names[3] = {"tunnel (fighter)", "floor (sculptures)", "sphere (blob)"};
  for (int k = 0; k < 3; ++k) {
    if (hues[k].has_hue())
      std::printf("  %-19s %5.0f deg, mean saturation %.2f\n", names[k], hues[k].hue(), hues[k].mean_saturation());
    else
      std::printf("  %-19s no hue (grey), mean saturation %.2f\n", names[k], hues[k].mean_saturation());
  }
  for (int a = 0; a < 3; ++a)
    for (int b = a + 1; b < 3; ++b) {
      if (hues[a].has_hue() && hues[b].has_hue())
        std::printf("  %s / %s: %.0f deg apart\n", names[a], names[b], hue_distance(hues[a].hue(), hues[b].hue()));
      else
        std::printf("  %s / %s: no hue to compare\n", names[a], names[b]);
    }
}

int frames_of_parts(int first, int last, int rate) {
  // Timeline units over units per second give seconds, and times rate rounded gives frames.
  const double units = timeline::part_end_units(last) - timeline::part_start_units(first);
  return int(units / timeline::FRAME_UNITS_PER_SECOND * rate + 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    } else if (a == "--frames-of-part" && i + 2 < argc) {
      int first = 0, last = 0;
      // "7" fills first only (n 1) and means part 7 alone; "6-8" fills both.
      const int n = std::sscanf(argv[i + 1], "%d-%d", &first, &last);
      if (n == 1) last = first;
      long rate = 0;
      if (n < 1 || first < 1 || last < first || last > timeline::PART_COUNT ||
          !parse_long(argv[i + 2], 1, 1000, &rate)) {
        std::fprintf(stderr, "direction_report: --frames-of-part needs parts 1-%d and FPS >= 1\n",
                     timeline::PART_COUNT);
        return 2;
      }
      std::printf("%d\n", frames_of_parts(first, last, int(rate)));
      return 0;
    } else if (a == "--fps" && i + 1 < argc) {
      long rate = 0;
      // The same frame rate is used to run the show and to time its frames.
      if (!parse_long(argv[++i], 10, 240, &rate)) {
        std::fprintf(stderr, "direction_report: --fps needs a frame rate from 10 to 240\n");
        return 2;
      }
      fps = int(rate);
    } else {
      std::fprintf(stderr, "direction_report: unexpected argument %s\n%s", a.c_str(), USAGE);
      return 2;
    }
  }

  std::string why;
  if (!headless_show_open(fps, 1, &why)) {
    std::fprintf(stderr, "direction_report: %s\n", why.c_str());
    return 1;
  }
  std::fprintf(stderr, "direction_report: running the show (%d fps)...\n", fps);
  // Console output from the show is thrown away so stdout holds only the report.
  machine_capture_console([](const char*, size_t) {});  // the show's banners are not the report
  // Set before demo_main so every object the show draws passes through on_object.
  render_object_hook = on_object;
  host_on_present([](uint64_t) {
    // Frames presented but not shown are neither measured nor cleared.
    if (!host_present_shown()) return;
    const uint32_t part = demo_script_state().part;
    if (part >= 5 && part <= 12) {
      std::vector<uint32_t> px;
      video_current_frame(px);
      if (px.size() == size_t(W * H)) analyse(px, part);
    }
    // Ownership is cleared after each shown frame, whatever its part, so the next frame starts
    // with no owners.
    std::fill(owner.begin(), owner.end(), int16_t(-1));
    // Nothing after the sphere room is measured here.
    if (part > 12 && last_part <= 12) keyboard_push(SCAN_ESCAPE);
    last_part = part;
  });
  // The report is printed when the host exits, after all frames are collected.
  host_on_exit(report);
  demo_main();
}
