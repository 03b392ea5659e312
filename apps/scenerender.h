// One frame of any 3DS file through the show's loader, scene update and
// renderer, with the show's textures: for checking scenes by eye and for
// golden images.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SceneRenderOptions {
  std::string path;         // the 3DS file
  std::string camera;       // a camera of the file; empty: one that frames the scene
  int32_t frame = 0;        // keyframe frame (scene time in frames)
  uint32_t background = 0;  // 0x00RRGGBB behind the scene
  int32_t width = 320;
  int32_t height = 240;
};

// Sets up the machine, math tables, textures and renderer, loads the file,
// updates it to the frame and draws it. Without a camera name the view looks
// at the centre of the objects' bounds from the front, a little right and
// above, far enough to see all of it, with a white light beside the eye; a
// file camera gets that light too when the file has no light of its own.
// False with a message in *error. Releases everything it set up.
bool scene_render(const SceneRenderOptions& options, std::vector<uint32_t>* pixels,
                  std::string* error);

// Why the last scene_load of `path` failed, as every tool says it: the
// failed check and its file offset, or what the file layer or the heap could
// not do.
std::string scene_load_message(const std::string& path);
