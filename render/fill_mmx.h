// The textured row with the original MMX instructions, for the DOS program
// on processors that report MMX: the pixels of TexturedFill::span exactly
// (render/fill.cpp), ending with EMMS.
#pragma once
#include <cstdint>

#include "render/fill.h"

namespace mmx {

void textured_span(uint32_t* pixels, uint32_t* depths, int32_t count, const int32_t* start, const int32_t* step,
                   const TexturedFill::Context& context);

}  // namespace mmx
