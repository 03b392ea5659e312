// Nothing of one part shows in another's view: the whole show runs headless
// and every object's depth-buffer writes are counted per part.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/demo.h"
#include "driver/demo_script.h"
#include "driver/files.h"
#include "driver/records.h"
#include "host/pc/keyboard.h"
#include "host/runtime.h"
#include "music/music.h"
#include "render/render.h"
#include "scene/scene_load.h"
#include "show_fixture.h"

namespace {

// Every fifth depth entry: an object that draws anything covers far more.
constexpr uint32_t SAMPLE_STEP = 5;
std::vector<uint32_t> before;
std::map<std::string, std::vector<uint64_t>> written;  // name -> samples per part
uint64_t part8_presents = 0;
uint64_t drawn_on_part8_first_frame = 0;  // every object's samples

void count_writes(const Object* object, bool drawn) {
  const uint32_t* depth = render_state.depth_buffer;
  const uint32_t n = uint32_t(render_state.screen_width * render_state.screen_height);
  if (!drawn) {
    before.resize(n / SAMPLE_STEP + 1);
    for (uint32_t i = 0, k = 0; i < n; i += SAMPLE_STEP) before[k++] = depth[i];
    return;
  }
  uint64_t changed = 0;
  for (uint32_t i = 0, k = 0; i < n; i += SAMPLE_STEP) changed += depth[i] != before[k++];
  std::vector<uint64_t>& per_part = written[object->name];
  per_part.resize(17);
  // Part 7's frames after its fade has reached black show nothing: the
  // sculptures stand there already so that part 8 never starts without
  // them. Those writes are kept apart (slot 0).
  const ScriptState& st = demo_script_state();
  per_part[st.part == 7 && st.fade_level == 0 ? 0 : st.part] += changed;
  if (st.part == 8 && part8_presents == 0) drawn_on_part8_first_frame += changed;
}

TEST(ShowScene, EachSetDrawsOnlyInItsOwnParts) {
  ASSERT_NO_FATAL_FAILURE(open_headless_machine());
  host_on_present([](uint64_t presents) {
    if (presents > 30 * 60 * 60) keyboard_push(SCAN_ESCAPE);  // a show that never ends
    part8_presents += demo_script_state().part == 8;
  });
  file_source = FILE_SOURCE_RECORDS;
  ASSERT_TRUE(demo_init());
  ASSERT_TRUE(music_start(record_name_field("minds.xm")));
  ASSERT_TRUE(scene_load(record_name_field("1.3ds"), show_scene));
  render_object_hook = count_writes;
  demo_script();
  render_object_hook = nullptr;
  music_stop();
  demo_shutdown();
  scene_release(show_scene);
  file_source = FILE_SOURCE_HOST;
  ASSERT_EQ(demo_script_state().part, 16u);
  EXPECT_GT(drawn_on_part8_first_frame, 0u) << "the sculptures come after part 8's first frame";

  struct Set {
    std::vector<const char*> names;
    uint32_t first, last;      // the parts where it may write
    uint32_t must_first;       // from this part on it must write in each
  };
  const Set sets[] = {
      {{"Line04", "Box01", "Box05", "Box07", "Line05", "Box08", "Line06", "Box09", "Line07"}, 8, 9, 8},
      // Part 5 shows the tunnel alone; the 3D draw starts in part 6.
      {{"fighter-1"}, 5, 7, 6},
      {{"blob01"}, 10, 12, 10},
  };
  for (const Set& set : sets) {
    std::vector<uint64_t> set_total(17);
    for (const char* name : set.names) {
      SCOPED_TRACE(name);
      std::vector<uint64_t> per_part = written[name];
      per_part.resize(17);
      uint64_t own = 0;
      for (uint32_t part = 1; part <= 16; ++part) {
        set_total[part] += per_part[part];
        if (part < set.first || part > set.last)
          EXPECT_EQ(per_part[part], 0u) << "drawn in part " << part;
        else
          own += per_part[part];
      }
      EXPECT_GT(own, 0u) << "never drawn in its parts";
    }
    for (uint32_t part = set.must_first; part <= set.last; ++part)
      EXPECT_GT(set_total[part], 0u) << set.names[0] << "'s set never drawn in part " << part;
  }
}

}  // namespace
