#include "host/video.h"
bool video_sdl_open(std::string* why) {
  *why = "window back end not built yet";
  return false;
}
