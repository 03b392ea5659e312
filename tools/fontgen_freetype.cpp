// The font generator's rasteriser. Outlines are loaded unscaled and unhinted
// and placed by our own transform, so the cells depend only on the font's
// outlines and FreeType's exact-coverage rasteriser, never on a hinter or on
// ppem rounding.
//
// Placement: the pen origin is 2 pixels into the cell and the baseline
// the bottom edge of row 18. Widths are scaled so that the font's advance is
// 10 pixels of the renderer's 12-pixel step: with the outline below,
// neighbouring letters keep apart although their cells overlap by four
// columns. Heights go through a piecewise-linear map that puts the font's
// key heights on pixel edges: descender 4 rows below the baseline (row 22),
// x-height 13 rows (row 6), digits 17 (row 2), ascenders and the dot of the
// i 18 (row 1).
//
// The outline: in solid mode a pixel takes the glyph's intensity, so an
// anti-aliased edge drawn over a bright picture is a ragged grey fringe.
// Every pixel next to the letter (the eight neighbours) gets the darkest
// intensity OUTLINE, and the letter's own pixels run from OUTLINE (faint
// coverage) to 255: the edge is anti-aliased against a one-pixel dark line
// that goes with the letter wherever it is drawn. Additive mode adds next to
// nothing for the outline.
// Round overshoots just outside the baseline, the descender, the x-height
// and the digit height are flattened onto them first, so those edges are
// crisp instead of a faint extra row.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstring>
#include <vector>
#include <algorithm>

#include "tools/fontgen.h"

namespace {

constexpr double PEN_X = 2.0;                 // pixels from the cell's left edge
constexpr double BASELINE_FROM_BOTTOM = 5.0;  // rows 19-23 lie below the baseline
constexpr double ADVANCE_PIXELS = 10.0;
constexpr uint8_t OUTLINE = 8;

// Adds the outline to one rasterised cell (see above) of gw x gh pixels; at
// scale n the outline reaches n pixels.
void outline_cell(const unsigned char* coverage, uint8_t* cell, int gw = FONT_GLYPH_WIDTH,
                  int gh = FONT_GLYPH_HEIGHT, int reach = 1) {
  for (int r = 0; r < gh; ++r) {
    for (int c = 0; c < gw; ++c) {
      const unsigned v = coverage[r * gw + c];
      uint8_t out = 0;
      if (v != 0) {
        out = static_cast<uint8_t>(OUTLINE + (v * (255u - OUTLINE) + 127u) / 255u);
      } else {
        for (int dr = -reach; dr <= reach && !out; ++dr)
          for (int dc = -reach; dc <= reach; ++dc) {
            const int rr = r + dr, cc = c + dc;
            if (rr < 0 || cc < 0 || rr >= gh || cc >= gw) continue;
            if (coverage[rr * gw + cc] != 0) out = OUTLINE;
          }
      }
      cell[r * gw + c] = out;
    }
  }
}

// Key heights: font units (measured) -> pixels above the baseline.
struct Knot {
  double units;
  double pixels;
  int zone;  // +1: flatten points just above, -1: just below, 0: none
};
constexpr int KNOTS = 6;

// A point's height in pixels above the baseline.
double map_height(const Knot* knots, double zone_units, double y) {
  for (int i = 0; i < KNOTS; ++i) {
    const Knot& k = knots[i];
    if ((k.zone > 0 && y > k.units && y <= k.units + zone_units) ||
        (k.zone < 0 && y < k.units && y >= k.units - zone_units)) {
      y = k.units;
      break;
    }
  }
  int i = 0;  // the piece [knots[i], knots[i + 1]], the end pieces extended
  while (i < KNOTS - 2 && y > knots[i + 1].units) ++i;
  const Knot& a = knots[i];
  const Knot& b = knots[i + 1];
  return a.pixels + (y - a.units) * (b.pixels - a.pixels) / (b.units - a.units);
}

struct Library {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Library() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

bool load_outline(FT_Face face, char ch, std::string* error) {
  FT_Error e = FT_Load_Char(face, static_cast<FT_ULong>(static_cast<unsigned char>(ch)),
                            FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
  if (e != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
    *error = std::string("font has no outline for '") + ch + "'";
    return false;
  }
  return true;
}

}  // namespace

namespace {

// The cells at `scale` times the size into `out` (FONT_CELLS cells of
// 16 scale x 24 scale bytes).
bool rasterise(const std::string& font_path, int scale, uint8_t* out, std::string* error) {
  const int gw = FONT_GLYPH_WIDTH * scale, gh = FONT_GLYPH_HEIGHT * scale;
  const size_t cell_bytes = size_t(gw) * size_t(gh);
  std::memset(out, 0, FONT_CELLS * cell_bytes);
  Library ft;
  if (FT_Init_FreeType(&ft.library) != 0) {
    *error = "cannot initialise FreeType";
    return false;
  }
  if (FT_New_Face(ft.library, font_path.c_str(), 0, &ft.face) != 0) {
    *error = "cannot open font " + font_path;
    return false;
  }
  // Key heights in font units, measured on flat-edged glyphs.
  double descender = 0, x_height = 0, digit_height = 0, ascender = 0, dot_top = 0;
  const struct {
    char ch;
    bool bottom;
    double* units;
  } measures[5] = {{'p', true, &descender},   {'x', false, &x_height}, {'H', false, &digit_height},
                   {'b', false, &ascender},   {'i', false, &dot_top}};
  for (const auto& m : measures) {
    if (!load_outline(ft.face, m.ch, error)) return false;
    FT_BBox box;
    FT_Outline_Get_CBox(&ft.face->glyph->outline, &box);
    *m.units = static_cast<double>(m.bottom ? box.yMin : box.yMax);
  }
  if (!load_outline(ft.face, 'm', error)) return false;
  const double advance = static_cast<double>(ft.face->glyph->metrics.horiAdvance);
  if (!(descender < 0 && 0 < x_height && x_height < digit_height && digit_height < ascender &&
        ascender < dot_top && advance > 0)) {
    *error = "font metrics out of the expected order";
    return false;
  }
  const Knot knots[KNOTS] = {{descender, -4.0, -1},    {0.0, 0.0, -1},      {x_height, 13.0, +1},
                             {digit_height, 17.0, +1}, {ascender, 18.0, 0}, {dot_top, 18.0, 0}};
  // Wider than any overshoot, narrower than the gaps between key heights.
  const double zone = ft.face->units_per_EM / 40.0;
  const double x_scale = ADVANCE_PIXELS / advance;

  std::vector<unsigned char> buffer(cell_bytes);
  for (uint32_t k = 0; k < FONT_CELLS; ++k) {
    const uint32_t code = FONT_FIRST_CODE + k;
    if (!fontgen_code_has_shape(code)) continue;
    if (!load_outline(ft.face, fontgen_letterform(code), error)) return false;
    FT_Outline* outline = &ft.face->glyph->outline;
    // To 26.6 pixels, with y = 0 at the bottom edge of the cell.
    for (int i = 0; i < outline->n_points; ++i) {
      FT_Vector& p = outline->points[i];
      const double x = (PEN_X + static_cast<double>(p.x) * x_scale) * scale;
      const double y = (BASELINE_FROM_BOTTOM + map_height(knots, zone, static_cast<double>(p.y))) * scale;
      p.x = static_cast<FT_Pos>(std::lrint(x * 64.0));
      p.y = static_cast<FT_Pos>(std::lrint(y * 64.0));
    }
    // A gray bitmap with positive pitch has its first row at the top; the
    // outline's y = 0 is the bottom edge of the last row.
    std::fill(buffer.begin(), buffer.end(), 0);
    FT_Bitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    bitmap.rows = static_cast<unsigned>(gh);
    bitmap.width = static_cast<unsigned>(gw);
    bitmap.pitch = gw;
    bitmap.buffer = buffer.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    if (FT_Outline_Get_Bitmap(ft.library, outline, &bitmap) != 0) {
      *error = std::string("cannot rasterise '") + fontgen_letterform(code) + "'";
      return false;
    }
    outline_cell(buffer.data(), out + k * cell_bytes, gw, gh, scale);
  }
  return true;
}

}  // namespace

bool fontgen_rasterise(const std::string& font_path, FontCells* cells, std::string* error) {
  if (!rasterise(font_path, 1, &cells->cell[0][0], error)) return false;
  return fontgen_check_layout(*cells, error);
}

bool fontgen_rasterise_scaled(const std::string& font_path, int scale, std::vector<uint8_t>* cells,
                              std::string* error) {
  if (scale < 1 || scale > 4) {
    *error = "scale out of range 1-4";
    return false;
  }
  cells->assign(FONT_CELLS * FONT_GLYPH_SIZE * size_t(scale) * size_t(scale), 0);
  return rasterise(font_path, scale, cells->data(), error);
}
