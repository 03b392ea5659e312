// Golden images: small 3DS scenes written with the test writer, drawn
// through scenerender's path (loader, update, renderer, the show's textures)
// and compared pixel for pixel with the committed references in golden/.
// `make goldens` rewrites the references (SHOW_UPDATE_GOLDENS=1).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apps/scenerender.h"
#include "host/export/png.h"
#include "tools/tds_writer.h"
#include "torus_mesh.h"

namespace {

constexpr int32_t W = 160, H = 120;

// A box of the file's axes from lo to hi, seen from inside (inward faces).
tds::Mesh room(const std::string& name, tds::P3 lo, tds::P3 hi) {
  tds::Mesh m;
  m.name = name;
  for (int k = 0; k < 8; ++k) {
    m.vertices.push_back(
        {(k & 1) ? hi[0] : lo[0], (k & 2) ? hi[1] : lo[1], (k & 4) ? hi[2] : lo[2]});
    m.uv.push_back({(k & 1) ? 2.0f : 0.0f, (k & 2) ? 2.0f : 0.0f});
  }
  const uint16_t quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                                {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  for (const auto& q : quads) {
    m.faces.push_back({q[0], q[1], q[2]});
    m.faces.push_back({q[0], q[2], q[3]});
  }
  return m;
}

void assign_material(tds::Mesh& m, const std::string& material) {
  std::vector<uint16_t> all(m.faces.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint16_t>(i);
  m.material_groups.push_back({material, all});
}

struct GoldenCase {
  const char* name;
  tds::Scene scene;
  std::string camera;
};

std::vector<GoldenCase> golden_cases() {
  std::vector<GoldenCase> cases;
  {  // the default material: textured and lit, no camera in the file
    tds::Scene s;
    s.meshes.push_back(torus("ring", {0, 0, 0}, 3, 1.2f, 32, 16, 4));
    s.lights.push_back({"sun", {-6, -8, 8}, tds::P3{1, 0.9f, 0.8f}});
    cases.push_back({"textured", s, ""});
  }
  {  // Gouraud: yellow light and steel, two coloured lights
    tds::Scene s;
    tds::Mesh a = torus("yellow", {-2.2f, 0, 0}, 2, 0.8f, 24, 12, 1);
    assign_material(a, "YELLOW LIGHT 3");
    tds::Mesh b = torus("steel", {2.2f, 0, 0}, 2, 0.8f, 24, 12, 1);
    assign_material(b, "STEEL");
    s.meshes = {a, b};
    s.lights.push_back({"red", {-8, -6, 4}, tds::P3{1, 0.3f, 0.2f}});
    s.lights.push_back({"blue", {8, -6, -2}, tds::P3{0.2f, 0.4f, 1}});
    cases.push_back({"gouraud", s, ""});
  }
  {  // environment-mapped
    tds::Scene s;
    tds::Mesh m = torus("chrome", {0, 0, 0}, 3, 1.4f, 32, 16, 1);
    assign_material(m, "BLACK PLSTC");
    s.meshes.push_back(m);
    cases.push_back({"envmap", s, ""});
  }
  {  // a camera inside a textured room, a ring passing through the near
     // plane: every plane cuts something
    tds::Scene s;
    s.meshes.push_back(room("room", {-10, -10, -3}, {10, 10, 6}));
    tds::Mesh near_ring = torus("near", {0, -6.5f, 1.2f}, 1.5f, 0.3f, 24, 8, 2);
    assign_material(near_ring, "YELLOW LIGHT 3");
    s.meshes.push_back(near_ring);
    s.lights.push_back({"lamp", {1.5f, -7.5f, 2.5f}, tds::P3{1, 1, 1}});
    s.lights.push_back({"fill", {-6, 6, 0}, tds::P3{0.6f, 0.6f, 0.7f}});
    s.cameras.push_back({"inside", {0, -8, 1}, {1, 4, 0.5f}, 0, 35});
    cases.push_back({"clipped", s, "inside"});
  }
  return cases;
}

std::string golden_path(const char* name) {
  return std::string(SOURCE_DIR) + "/tests/render/golden/" + name + ".png";
}

TEST(Golden, ScenesMatchTheirReferenceImages) {
  const bool update = std::getenv("SHOW_UPDATE_GOLDENS") != nullptr;
  const std::string file = temp_file("golden_scene.3ds");
  for (const GoldenCase& c : golden_cases()) {
    const std::vector<uint8_t> bytes = tds::write(c.scene);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    SceneRenderOptions o;
    o.path = file;
    o.camera = c.camera;
    o.background = 0x203040;
    o.width = W;
    o.height = H;
    std::vector<uint32_t> pixels;
    std::string error;
    ASSERT_TRUE(scene_render(o, &pixels, &error)) << c.name << ": " << error;
    // Something of the scene is there, not only the background.
    const auto background = std::count(pixels.begin(), pixels.end(), 0x203040u);
    EXPECT_LT(background, W * H * 19 / 20) << c.name;

    const std::string path = golden_path(c.name);
    if (update) {
      ASSERT_TRUE(png_write(path, pixels.data(), W, H, W, &error)) << error;
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << path << " (make goldens)";
    const std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    std::vector<uint32_t> reference;
    int w = 0, h = 0;
    ASSERT_TRUE(png_decode(png, &reference, &w, &h)) << path;
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    size_t differing = 0;
    for (size_t i = 0; i < pixels.size(); ++i) differing += pixels[i] != reference[i];
    EXPECT_EQ(differing, 0u) << c.name << ": pixels differ from " << path;
  }
  std::remove(file.c_str());
}

}  // namespace
