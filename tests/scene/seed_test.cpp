// The fuzz target's seed files: each loads and animates. With
// SCENE_SEED_CORPUS set to a directory they are written there
// (tests/fuzz/corpus/scene_load/ holds the committed copy).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "display/frame_clock.h"
#include "scene/scene_update.h"
#include "scene_fixture.h"

namespace {

struct Seed {
  const char* name;
  tds::Scene scene;
};

std::vector<Seed> seeds() {
  std::vector<Seed> out;
  out.push_back({"small", tds::animated_scene(2, 1, 1, 3)});
  out.push_back({"busy", tds::animated_scene(6, 3, 6, 5)});

  // A deeper hierarchy listed children first, eased keys, a camera without
  // a target node, a light without colour.
  tds::Scene deep = tds::animated_scene(3, 2, 2, 4);
  for (size_t i = 1; i < deep.nodes.size(); ++i) deep.nodes[i].parent = int16_t(i - 1);
  std::reverse(deep.nodes.begin(), deep.nodes.end());
  deep.nodes.erase(deep.nodes.begin() + 2);
  deep.lights[1].color.reset();
  for (tds::Key& k : deep.nodes[0].position) {
    k.flags = 0x18;
    k.params[3] = 0.5f;
    k.params[4] = 0.7f;
  }
  out.push_back({"deep", deep});
  return out;
}

TEST_F(SceneFixture, SeedScenesLoadAndAnimate) {
  const char* dir = std::getenv("SCENE_SEED_CORPUS");
  for (const Seed& s : seeds()) {
    SCOPED_TRACE(s.name);
    std::vector<uint8_t> bytes = tds::write(s.scene);
    EXPECT_LT(bytes.size(), 16384u);
    ASSERT_TRUE(load(bytes));
    EXPECT_EQ(scene.object_count, s.scene.meshes.size());
    EXPECT_EQ(scene.node_count, s.scene.nodes.size());
    Vec3 first{};
    bool moved = false;
    for (int f = 0; f < 40; ++f) {
      scene_time = float(f) * 13.7f;
      scene_time_int = int32_t(std::nearbyint(scene_time));
      scene_update(scene);
      Vec3 eye = translation_of(scene.cameras->matrix);
      if (f == 0) first = eye;
      moved = moved || eye.x != first.x || eye.z != first.z;
    }
    EXPECT_TRUE(moved) << "the head camera follows its track";
    if (dir) {
      std::ofstream(std::string(dir) + "/" + s.name + ".3ds", std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
  }
}

}  // namespace
