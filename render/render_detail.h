// Small helpers the pipeline and the clipper share.
#pragma once
#include <cstdint>

#include "scene/scene.h"

constexpr uint32_t CLIP_BITS = CLIP_NEAR | CLIP_RIGHT | CLIP_BOTTOM | CLIP_LEFT | CLIP_TOP;

// Dot product carried in double.
inline double dot_wide(const Vec3& a, const Vec3& b) {
  return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y +
         static_cast<double>(a.z) * b.z;
}
