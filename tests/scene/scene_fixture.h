// Shared set-up of the scene tests: fresh heaps and the math tables.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host/pc/machine.h"
#include "scene/math3d.h"

struct MathTables : ::testing::Test {
  void SetUp() override {
    machine_init();
    ASSERT_TRUE(math_tables_init());
  }
  void TearDown() override { math_tables_release(); }
};

inline uint32_t float_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// A rigid matrix: rotation by `yaw` about y, then by `pitch` about x, then
// the translation t.
inline Matrix rigid(float yaw, float pitch, Vec3 t) {
  double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
  // Rx(pitch) * Ry(yaw)
  double r[3][3] = {{cy, 0, sy}, {sp * sy, cp, -sp * cy}, {-cp * sy, sp, cp * cy}};
  Matrix m;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) m.m[4 * i + k] = static_cast<float>(r[i][k]);
  m.m[3] = t.x;
  m.m[7] = t.y;
  m.m[11] = t.z;
  m.m[12] = m.m[13] = m.m[14] = 0;
  m.m[15] = 1;
  return m;
}

// --- loading scenes built in memory -----------------------------------------
#include <string>
#include <vector>

#include "driver/files.h"
#include "driver/records.h"
#include "extender/extender.h"
#include "render/render.h"
#include "scene/scene_load.h"
#include "tools/record_image.h"
#include "tools/tds_writer.h"

// Loads byte images as the record "test.3ds"; after each test the scene is
// released and both heaps must hold exactly what they held before the load.
struct SceneFixture : MathTables {
  Scene scene{};
  std::vector<uint8_t> image;
  uint32_t used_high = 0, used_low = 0;

  void SetUp() override {
    MathTables::SetUp();
    render_state.screen_width = render_state.view_width = 320;
    file_source = FILE_SOURCE_RECORDS;
    used_high = heap_used_bytes(HEAP_HIGH);
    used_low = heap_used_bytes(HEAP_LOW);
  }
  void TearDown() override {
    scene_release(scene);
    EXPECT_EQ(heap_used_bytes(HEAP_HIGH), used_high) << "scene blocks leaked";
    EXPECT_EQ(heap_used_bytes(HEAP_LOW), used_low) << "scene blocks leaked";
    file_source = FILE_SOURCE_HOST;
    MathTables::TearDown();
  }

  bool load(const std::vector<uint8_t>& bytes) {
    scene_release(scene);
    image.clear();
    std::vector<BuiltRecord> built;
    append_record(image, built, "test.3ds", bytes);
    static RecordIndexEntry index;
    index = {"test.3ds", built[0].name_offset};
    records_use_image(image.data(), uint32_t(image.size()), &index, 1);
    return scene_load(record_name_field("test.3ds"), scene);
  }
  bool load(const tds::Scene& s) { return load(tds::write(s)); }
  bool load(const tds::Chunk& c) { return load(tds::serialise(c)); }

  Object* object(const char* name) {
    for (Object* o = scene.objects; o; o = o->next)
      if (name_equal(o->name, name)) return o;
    return nullptr;
  }
  KeyframeNode* node(uint32_t index) {
    KeyframeNode* n = scene.nodes;
    while (n && index--) n = n->next;
    return n;
  }
};

// A single-triangle mesh in the file's axis order.
inline tds::Mesh triangle_mesh(const std::string& name) {
  tds::Mesh m;
  m.name = name;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  m.faces = {{0, 1, 2}};
  return m;
}

inline void expect_vec(const Vec3& v, float x, float y, float z, float tol = 1e-5f) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

inline Vec3 column(const Matrix& m, int c) { return {m.m[c], m.m[4 + c], m.m[8 + c]}; }
inline Vec3 translation_of(const Matrix& m) { return {m.m[3], m.m[7], m.m[11]}; }
