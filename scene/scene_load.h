// The 3DS loader: builds a Scene from a 3D Studio file read through the file
// layer, then computes normals and bounding boxes, binds nodes by name, moves
// each object's vertices to its pivot and sets up the tracks.
//
// The file is never trusted: every read stays inside the chunk that holds it
// and inside the file, and a file the loader cannot make sense of fails with
// the file layer's read code (ERR_FILE_READ) and leaves the scene all zero
// with nothing held on the heaps.
#pragma once
#include <cstdint>

#include "scene/scene.h"

// REQUIRES: scene all zero; the math tables; render_state.view_width (the
// cameras' projection scales are 0.8 x that width). On failure last_error is
// the file layer's code (open, read, seek, size) or the heap's.
bool scene_load(const char* record_name, Scene& scene);

// Which check of the file failed the last scene_load, and the file offset
// where it did (reason null when the file layer or the heap failed).
struct SceneLoadFailure {
  const char* reason;
  uint32_t offset;
};
extern SceneLoadFailure scene_load_failure;

// Frees every block the loader allocated for `scene` and zeroes it.
void scene_release(Scene& scene);

// Face normals (third - first) x (second - first) and vertex normals (the
// normalised sum of the faces that use the vertex), all of length 127.
void object_compute_normals(Object& object);
// bbox from the vertex list: max x, min x, max y, min y, max z, min z.
void object_compute_bbox(Object& object);
