// The renderer's state, its set-up and release.
#include "extender/extender.h"
#include "render/render.h"

RenderState render_state;
Scene render_scene;

bool render_init(int32_t width, int32_t height) {
  // Releasing first means a call that fails afterwards leaves no buffer held.
  render_release();
  if (width < 1 || width > 32767 || height < 1 || height > static_cast<int32_t>(RENDER_MAX_ROWS)) {
    last_error = ERR_RENDER_SIZE;
    return false;
  }
  RenderState& rs = render_state;
  rs.screen_width = width;
  rs.screen_height = height;
  // At 1920 x 1080, four_thirds is 1440, so view_width is 1440. At 640 x 480 it stays 640.
  const int32_t four_thirds = height * 4 / 3;
  rs.view_width = width < four_thirds ? width : four_thirds;
  // The largest size, 32767 x 960, needs about 126 million bytes, which fits in 32 bits.
  const uint32_t pixels = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
  rs.depth_buffer = static_cast<uint32_t*>(mem_alloc_zeroed(pixels * 4));
  if (rs.depth_buffer == nullptr) return false;
  // The new buffer is zeroed, so no rows hold depths yet.
  rs.depth_rows_begin = rs.depth_rows_end = 0;
  // All 960 entries are filled whatever the height.
  for (uint32_t i = 0; i < RENDER_MAX_ROWS; ++i) {
    rs.row_offsets[i] = i * static_cast<uint32_t>(width) * 4;
  }
  rs.screen_width_f = static_cast<float>(width);
  rs.screen_height_f = static_cast<float>(height);
  rs.center_x = static_cast<float>(width / 2);
  rs.center_y = static_cast<float>(height / 2);
  return true;
}

void render_release() { mem_release(render_state.depth_buffer); }
