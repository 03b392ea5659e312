// The logo painter. The letters are convex polygons (with holes) on a 4x
// supersampled grid; a chamfer distance transform inside the letters gives
// a bevel height, whose slope lights the faces from the upper left and
// tilts the chrome reflection (sky, horizon, warm ground). The 4x4 samples
// are averaged into each pixel, so the edges are anti-aliased into black.
// A median cut picks the 255 colours besides black.
//
// The driver reads each palette entry as blue, green, red (file byte 0 lands
// in the blue position), so the palette is stored in that order: the show
// puts the intended colours on screen.
#include "tools/paint_logo.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr int SS = 4;  // supersampling per axis
// The render scale being painted (1: the record the show reads at 320 x 75)
// and the sample grid: SS samples per output pixel, so SS * N per logo unit.
int N = 1;
int HW = LOGO_WIDTH * SS, HH = LOGO_HEIGHT * SS;
void set_scale(int n) {
  N = n;
  HW = LOGO_WIDTH * SS * n;
  HH = LOGO_HEIGHT * SS * n;
}

struct Pt {
  double x, y;
};
struct Poly {
  std::vector<Pt> p;
  bool hole = false;
};

// Letter geometry in letter units: cap height 54, stroke 10.
constexpr double CAP = 54, ST = 10, WID = 28;

Poly rect(double x0, double y0, double x1, double y1, double chamfer = 0, int corners = 0) {
  // corners: bit 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left
  Poly q;
  const double c = chamfer;
  auto add = [&](double x, double y) { q.p.push_back({x, y}); };
  if (corners & 1) {
    add(x0, y0 + c);
    add(x0 + c, y0);
  } else {
    add(x0, y0);
  }
  if (corners & 2) {
    add(x1 - c, y0);
    add(x1, y0 + c);
  } else {
    add(x1, y0);
  }
  if (corners & 4) {
    add(x1, y1 - c);
    add(x1 - c, y1);
  } else {
    add(x1, y1);
  }
  if (corners & 8) {
    add(x0 + c, y1);
    add(x0, y1 - c);
  } else {
    add(x0, y1);
  }
  return q;
}
Poly quad(Pt a, Pt b, Pt c, Pt d) { return Poly{{a, b, c, d}, false}; }
Poly hole(Poly q) {
  q.hole = true;
  return q;
}

struct Letter {
  double width;
  std::vector<Poly> parts;
};

std::vector<Letter> letters() {
  const double W = WID, H = CAP, S = ST, M = H / 2;
  std::vector<Letter> out;
  // K
  out.push_back({W,
                 {rect(0, 0, S, H, 3, 1 | 8), quad({S - 1, M - 6}, {W - 11, 0}, {W, 0}, {S - 1, M + 7}),
                  quad({S + 3, M - 2}, {S + 11, M - 7}, {W, H}, {W - 11, H})}});
  // E
  out.push_back({W - 2,
                 {rect(0, 0, S, H, 3, 1 | 8), rect(0, 0, W - 2, S, 3, 1 | 2 | 4),
                  rect(0, M - S / 2, W - 6, M + S / 2, 3, 2 | 4), rect(0, H - S, W - 2, H, 3, 2 | 4 | 8)}});
  // S
  out.push_back({W,
                 {rect(0, 0, W, S, 7, 1), rect(0, 0, S, M + S / 2, 7, 1 | 8),
                  rect(0, M - S / 2, W, M + S / 2, 7, 2 | 8), rect(W - S, M - S / 2, W, H, 7, 2 | 4),
                  rect(0, H - S, W, H, 7, 4)}});
  // T
  out.push_back({W, {rect(0, 0, W, S, 3, 1 | 2 | 4 | 8), rect(W / 2 - S / 2, 0, W / 2 + S / 2, H, 3, 4 | 8)}});
  // R
  out.push_back({W,
                 {rect(0, 0, S, H, 3, 1 | 8), rect(0, 0, W, S, 7, 1 | 2), rect(W - S, 0, W, M + S / 2, 7, 2 | 4),
                  rect(0, M - S / 2, W - 4, M + S / 2, 3, 0),
                  quad({W - S - 8, M + S / 2 - 1}, {W - S + 1, M + S / 2 - 1}, {W, H}, {W - S - 1, H})}});
  // I
  out.push_back({S, {rect(0, 0, S, H, 3, 1 | 2 | 4 | 8)}});
  // N
  out.push_back({W,
                 {rect(0, 0, S, H, 3, 1 | 8), rect(W - S, 0, W, H, 3, 2 | 4),
                  quad({0, 0}, {S + 1, 0}, {W, H}, {W - S - 1, H})}});
  // A
  out.push_back({W,
                 {rect(0, 0, W, S, 9, 1 | 2), rect(0, 0, S, H, 9, 1 | 8), rect(W - S, 0, W, H, 9, 2 | 4),
                  rect(0, M - S / 2 + 2, W, M + S / 2 + 2, 0, 0)}});
  // V
  out.push_back({W,
                 {quad({0, 0}, {S + 1, 0}, {W / 2 + S / 2 - 1, H}, {W / 2 - S / 2 + 1 - 2, H}),
                  quad({W - S - 1, 0}, {W, 0}, {W / 2 + S / 2 - 1 + 2, H}, {W / 2 - S / 2 + 1, H})}});
  // O
  out.push_back({W, {rect(0, 0, W, H, 9, 15), hole(rect(S, S, W - S, H - S, 3, 15))}});
  return out;
}

bool inside_convex(const std::vector<Pt>& p, double x, double y) {
  // polygons are listed clockwise on screen (y down): every cross product >= 0
  const size_t n = p.size();
  for (size_t i = 0; i < n; ++i) {
    const Pt& a = p[i];
    const Pt& b = p[(i + 1) % n];
    if ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x) < 0) return false;
  }
  return true;
}

// The logo's layout: letters side by side with a forward slant.
constexpr double GAP = 5;
constexpr double SLANT = 0.2;  // x offset per unit of height above the baseline
constexpr double TOP = 10.5;

std::vector<uint8_t> letter_mask() {
  const std::vector<Letter> word = letters();
  double total = -GAP;
  for (const Letter& l : word) total += l.width + GAP;
  total += SLANT * CAP;
  const double left = (LOGO_WIDTH - total) / 2.0;
  std::vector<uint8_t> mask(static_cast<size_t>(HW * HH), 0);
  double pen = left;
  for (const Letter& l : word) {
    for (int y = 0; y < HH; ++y) {
      const double ly = (y + 0.5) / (SS * N) - TOP;
      if (ly < -1 || ly > CAP + 1) continue;
      const double shear = SLANT * (CAP - ly);
      for (int x = 0; x < HW; ++x) {
        const double lx = (x + 0.5) / (SS * N) - pen - shear;
        if (lx < -2 || lx > l.width + 2) continue;
        bool in = false, out_hole = false;
        for (const Poly& q : l.parts) {
          if (!inside_convex(q.p, lx, ly)) continue;
          if (q.hole) out_hole = true;
          else in = true;
        }
        if (in && !out_hole) mask[static_cast<size_t>(y * HW + x)] = 1;
      }
    }
    pen += l.width + GAP;
  }
  return mask;
}

// Chamfer (3-4) distance from each inside sample to the nearest outside one,
// in samples x 3.
std::vector<int> inside_distance(const std::vector<uint8_t>& mask) {
  const int BIG = 1 << 20;
  std::vector<int> d(mask.size());
  for (size_t i = 0; i < mask.size(); ++i) d[i] = mask[i] ? BIG : 0;
  auto at = [&](int x, int y) -> int {
    if (x < 0 || y < 0 || x >= HW || y >= HH) return 0;
    return d[static_cast<size_t>(y * HW + x)];
  };
  for (int y = 0; y < HH; ++y)
    for (int x = 0; x < HW; ++x) {
      int& v = d[static_cast<size_t>(y * HW + x)];
      if (!v) continue;
      v = std::min({v, at(x - 1, y) + 3, at(x, y - 1) + 3, at(x - 1, y - 1) + 4, at(x + 1, y - 1) + 4});
    }
  for (int y = HH - 1; y >= 0; --y)
    for (int x = HW - 1; x >= 0; --x) {
      int& v = d[static_cast<size_t>(y * HW + x)];
      if (!v) continue;
      v = std::min({v, at(x + 1, y) + 3, at(x, y + 1) + 3, at(x + 1, y + 1) + 4, at(x - 1, y + 1) + 4});
    }
  return d;
}

struct Rgb {
  double r, g, b;
};
Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// The chrome's environment: deep blue sky to a pale horizon, a dark line,
// then warm ground. u runs 0 (top) to 1 (bottom).
Rgb environment(double u) {
  static const struct {
    double at;
    Rgb c;
  } STOPS[] = {
      {0.00, {40, 70, 170}},  {0.30, {120, 170, 240}}, {0.50, {235, 245, 255}}, {0.53, {30, 30, 60}},
      {0.60, {90, 50, 40}},   {0.80, {235, 150, 70}},  {1.00, {255, 225, 160}},
  };
  u = std::clamp(u, 0.0, 1.0);
  for (size_t i = 1; i < sizeof(STOPS) / sizeof(STOPS[0]); ++i)
    if (u <= STOPS[i].at)
      return mix(STOPS[i - 1].c, STOPS[i].c, (u - STOPS[i - 1].at) / (STOPS[i].at - STOPS[i - 1].at));
  return STOPS[6].c;
}

double power(double x, int n) {
  double r = 1;
  for (int i = 0; i < n; ++i) r *= x;
  return r;
}

}  // namespace

std::vector<uint32_t> paint_logo_rgb(int scale) {
  set_scale(scale);
  const std::vector<uint8_t> mask = letter_mask();
  const std::vector<int> dist = inside_distance(mask);
  const double BEVEL = 3.2 * SS * N * 3;  // bevel width in distance units
  std::vector<double> height(mask.size());
  for (size_t i = 0; i < mask.size(); ++i) {
    const double t = std::min(1.0, dist[i] / BEVEL);
    height[i] = t * (2.0 - t);  // rounded shoulder
  }
  auto h = [&](int x, int y) {
    x = std::clamp(x, 0, HW - 1);
    y = std::clamp(y, 0, HH - 1);
    return height[static_cast<size_t>(y * HW + x)];
  };
  // light from the upper left, towards the viewer
  const double lx = -0.55, ly = -0.65, lz = 0.52;
  const double hx = lx, hy = ly, hz = lz + 1.0;
  const double hlen = std::sqrt(hx * hx + hy * hy + hz * hz);
  const int ow = LOGO_WIDTH * N, oh = LOGO_HEIGHT * N;
  std::vector<uint32_t> out(static_cast<size_t>(ow * oh));
  const double top = TOP * SS * N, span = CAP * SS * N;
  for (int py = 0; py < oh; ++py) {
    for (int px = 0; px < ow; ++px) {
      Rgb sum{0, 0, 0};
      for (int sy = 0; sy < SS; ++sy) {
        for (int sx = 0; sx < SS; ++sx) {
          const int x = px * SS + sx, y = py * SS + sy;
          if (!mask[static_cast<size_t>(y * HW + x)]) continue;
          const double gx = (h(x + 1, y) - h(x - 1, y)) * 0.5 * BEVEL / 3.0 / (SS * N);
          const double gy = (h(x, y + 1) - h(x, y - 1)) * 0.5 * BEVEL / 3.0 / (SS * N);
          double nx = -gx * 1.6, ny = -gy * 1.6, nz = 1.0;
          const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
          nx /= len;
          ny /= len;
          nz /= len;
          const double diffuse = std::max(0.0, nx * lx + ny * ly + nz * lz);
          const double spec = power(std::max(0.0, (nx * hx + ny * hy + nz * hz) / hlen), 24);
          // the reflection slides along the environment with the face's tilt
          const double u = (y - top) / span + 0.45 * ny - 0.1 * nx;
          Rgb c = environment(u);
          const double shade = 0.45 + 0.75 * diffuse;
          c = {c.r * shade + 255 * spec, c.g * shade + 250 * spec, c.b * shade + 240 * spec};
          // a thin dark rim keeps the letters apart on bright backgrounds
          const int d = dist[static_cast<size_t>(y * HW + x)];
          if (d <= 3 * N) c = {c.r * 0.55, c.g * 0.55, c.b * 0.6};
          sum.r += std::min(255.0, c.r);
          sum.g += std::min(255.0, c.g);
          sum.b += std::min(255.0, c.b);
        }
      }
      const double n = SS * SS;
      const auto r = static_cast<uint32_t>(std::lrint(sum.r / n));
      const auto g = static_cast<uint32_t>(std::lrint(sum.g / n));
      const auto b = static_cast<uint32_t>(std::lrint(sum.b / n));
      out[static_cast<size_t>(py * ow + px)] = r << 16 | g << 8 | b;
    }
  }
  return out;
}

namespace {

// Median cut over the distinct non-black colours, weighted by count.
struct Box {
  std::vector<std::pair<uint32_t, uint32_t>> colours;  // colour, count
};

int channel_of(uint32_t c, int ch) { return static_cast<int>((c >> (16 - 8 * ch)) & 0xFF); }

std::vector<uint32_t> median_cut(const std::vector<uint32_t>& pixels, int wanted) {
  std::vector<uint32_t> sorted;
  for (uint32_t p : pixels)
    if (p) sorted.push_back(p);
  std::sort(sorted.begin(), sorted.end());
  Box all;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
    all.colours.push_back({sorted[i], static_cast<uint32_t>(j - i)});
    i = j;
  }
  std::vector<Box> boxes{all};
  while (static_cast<int>(boxes.size()) < wanted) {
    // split the box with the widest channel range (ties: the first)
    int best = -1, best_range = 0, best_ch = 0;
    for (size_t b = 0; b < boxes.size(); ++b) {
      if (boxes[b].colours.size() < 2) continue;
      for (int ch = 0; ch < 3; ++ch) {
        int lo = 255, hi = 0;
        for (auto& [c, n] : boxes[b].colours) {
          lo = std::min(lo, channel_of(c, ch));
          hi = std::max(hi, channel_of(c, ch));
        }
        if (hi - lo > best_range) {
          best_range = hi - lo;
          best = static_cast<int>(b);
          best_ch = ch;
        }
      }
    }
    if (best < 0) break;
    Box& b = boxes[static_cast<size_t>(best)];
    std::stable_sort(b.colours.begin(), b.colours.end(), [&](const auto& x, const auto& y) {
      return channel_of(x.first, best_ch) < channel_of(y.first, best_ch);
    });
    uint64_t total = 0;
    for (auto& e : b.colours) total += e.second;
    uint64_t run = 0;
    size_t cut = 1;
    for (size_t i = 0; i + 1 < b.colours.size(); ++i) {
      run += b.colours[i].second;
      cut = i + 1;
      if (run * 2 >= total) break;
    }
    Box other;
    other.colours.assign(b.colours.begin() + static_cast<long>(cut), b.colours.end());
    b.colours.resize(cut);
    boxes.push_back(std::move(other));
  }
  std::vector<uint32_t> palette;
  for (const Box& b : boxes) {
    uint64_t n = 0, r = 0, g = 0, bl = 0;
    for (auto& [c, k] : b.colours) {
      n += k;
      r += uint64_t(channel_of(c, 0)) * k;
      g += uint64_t(channel_of(c, 1)) * k;
      bl += uint64_t(channel_of(c, 2)) * k;
    }
    palette.push_back(static_cast<uint32_t>((r + n / 2) / n << 16 | (g + n / 2) / n << 8 | (bl + n / 2) / n));
  }
  return palette;
}

}  // namespace

std::vector<uint8_t> hsi_raw_encode(int width, int height, const std::vector<uint8_t>& palette_rgb,
                                    const std::vector<uint8_t>& indices) {
  std::vector<uint8_t> out(static_cast<size_t>(HSI_PIXEL_OFFSET) + indices.size(), 0);
  const char magic[] = "mhwanh";
  std::copy(magic, magic + 6, out.begin());
  auto be16 = [&](size_t at, int v) {
    out[at] = static_cast<uint8_t>(v >> 8);
    out[at + 1] = static_cast<uint8_t>(v);
  };
  be16(6, 4);
  be16(8, width);
  be16(10, height);
  be16(12, 256);
  std::copy(palette_rgb.begin(), palette_rgb.end(), out.begin() + HSI_PALETTE_OFFSET);
  std::copy(indices.begin(), indices.end(), out.begin() + HSI_PIXEL_OFFSET);
  return out;
}

std::vector<uint8_t> paint_logo_raw(int scale) {
  const std::vector<uint32_t> rgb = paint_logo_rgb(scale);
  std::vector<uint32_t> palette = median_cut(rgb, 255);
  palette.insert(palette.begin(), 0u);  // index 0: the black background
  palette.resize(256, 0u);
  std::vector<uint8_t> indices(rgb.size(), 0);
  for (size_t i = 0; i < rgb.size(); ++i) {
    if (!rgb[i]) continue;
    int best = 0, best_d = 1 << 30;
    for (int k = 0; k < 256; ++k) {
      int d = 0;
      for (int ch = 0; ch < 3; ++ch) {
        const int e = channel_of(rgb[i], ch) - channel_of(palette[static_cast<size_t>(k)], ch);
        d += e * e;
      }
      if (d < best_d) {
        best_d = d;
        best = k;
      }
    }
    indices[i] = static_cast<uint8_t>(best);
  }
  std::vector<uint8_t> pal_bytes;
  for (uint32_t c : palette) {  // stored blue, green, red: see the top of the file
    pal_bytes.push_back(static_cast<uint8_t>(c));
    pal_bytes.push_back(static_cast<uint8_t>(c >> 8));
    pal_bytes.push_back(static_cast<uint8_t>(c >> 16));
  }
  return hsi_raw_encode(LOGO_WIDTH * scale, LOGO_HEIGHT * scale, pal_bytes, indices);
}

bool hsi_raw_decode(const std::vector<uint8_t>& raw, bool as_driver, std::vector<uint32_t>* pixels,
                    int* width, int* height) {
  if (raw.size() < static_cast<size_t>(HSI_PIXEL_OFFSET) || !std::equal(raw.begin(), raw.begin() + 6, "mhwanh"))
    return false;
  *width = raw[8] << 8 | raw[9];
  *height = raw[10] << 8 | raw[11];
  const size_t n = static_cast<size_t>(*width) * static_cast<size_t>(*height);
  if (raw.size() != HSI_PIXEL_OFFSET + n) return false;
  pixels->resize(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = &raw[HSI_PALETTE_OFFSET + 3u * raw[HSI_PIXEL_OFFSET + i]];
    (*pixels)[i] = as_driver ? (e[0] | e[1] << 8 | uint32_t(e[2]) << 16)
                             : (uint32_t(e[0]) << 16 | e[1] << 8 | e[2]);
  }
  return true;
}
