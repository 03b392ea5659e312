// Font generator: rasterises a free outline font into the show's 59 cells of
// 16 x 24 intensities (layout in image2d/font_data.h) and writes them as the
// committed source table image2d/font_data.cpp.
//
// The rasteriser (fontgen_freetype.cpp) needs FreeType and is built only
// where FreeType is found; the rest needs nothing beyond the standard
// library, so the program and its tests never depend on FreeType.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "image2d/font_data.h"

constexpr const char* FONTGEN_DEFAULT_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

struct FontCells {
  uint8_t cell[FONT_CELLS][FONT_GLYPH_SIZE];
};

// True for the codes that carry a shape: ! , . 0-9 : ? A-Z.
bool fontgen_code_has_shape(uint32_t code);
// The character drawn for a code: letters show their lowercase form.
char fontgen_letterform(uint32_t code);

// Checks the layout rules: every shaped cell has ink, every other cell is
// blank, ink stays inside columns 1-13. False with the broken rule in *error.
bool fontgen_check_layout(const FontCells& cells, std::string* error);

// The C++ source of the font table. `font_name` (a file name, no directory)
// goes into the header comment.
std::string fontgen_table_source(const FontCells& cells, const std::string& font_name);

// Rasterises the shaped cells from the outline font at `font_path`
// (fontgen_freetype.cpp). False with a message in *error.
bool fontgen_rasterise(const std::string& font_path, FontCells* cells, std::string* error);
// The same cells at `scale` (1-4) times the size for the show's finer render
// scales: FONT_CELLS cells of 16 scale x 24 scale intensities in code order,
// from the same outlines and placement scaled alike, the outline `scale`
// pixels wide. Written raw as data/font-Nx.raw.
bool fontgen_rasterise_scaled(const std::string& font_path, int scale, std::vector<uint8_t>* cells,
                              std::string* error);
