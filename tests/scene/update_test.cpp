/*
 * Tests frame wrapping and scene_update. The fixture's at() sets scene_time and scene_time_int and
 * then calls scene_update, so every check reads results only after an at() call. The checks cover:
 * segment wrap of frame numbers; head camera matrices with roll; that only the head camera follows
 * its nodes; that world matrices combine parents first whatever the node list order; and that
 * objects and lights take their node matrices while the renderer's header is filled from the
 * scene.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "display/frame_clock.h"
#include "scene/scene_update.h"
#include "scene_fixture.h"

namespace {

using tds::key;

TEST(SceneFrames, WrapAtTheSegmentEnd) {
  struct Case {
    float time;
    int32_t time_int;
    uint32_t segment_end;
    uint32_t frame;
    float frame_f;
  };
  // Worked cases: 10279.7 rounds to 10280, so it wraps to frame 0 with frame_f -0.3 (10279.7 -
  // 10280). 20561 minus 2 x 10280 leaves frame 1. A segment end of 0 leaves the time unwrapped.
  const Case cases[] = {
      {10280.2f, 10280, 10280, 0, 0.2f},       {10279.7f, 10280, 10280, 0, -0.3f},
      {500.4f, 500, 10280, 500, 500.4f},       {20561.0f, 20561, 10280, 1, 1.0f},
      {12345.25f, 12345, 0, 12345, 12345.25f},  // no segment: no wrap
  };
  for (const Case& c : cases) {
    uint32_t frame;
    float frame_f;
    scene_frames(c.time, c.time_int, c.segment_end, &frame, &frame_f);
    EXPECT_EQ(frame, c.frame) << c.time;
    EXPECT_NEAR(frame_f, c.frame_f, 1e-3) << c.time;
  }
}

struct Update : SceneFixture {
  void at(float time) {
    scene_time = time;
    // Rounds to the nearest integer, so 10279.7 gives 10280, as the time_int column of the wrap
    // cases expects.
    scene_time_int = int32_t(std::nearbyint(time));
    scene_update(scene);
  }
};

// A camera with its two nodes; positions in the system's axes.
void add_camera(tds::Scene& s, const char* name, Vec3 eye, Vec3 target, float roll, uint16_t id) {
  // Stored with y and z swapped. The tests compare matrices against the unswapped eye and target,
  // so scene_update must undo the swap.
  s.cameras.push_back({name, {eye.x, eye.z, eye.y}, {target.x, target.z, target.y}, 0, 35});
  tds::Node c = tds::node(tds::CAMERA_NODE, name, -1, id);
  c.position = {key(0, {eye.x, eye.z, eye.y})};
  c.roll = {key(0, {roll})};
  // The target node takes id + 1, so cameras added to one scene need ids at least two apart (0 and
  // 2 below).
  tds::Node t = tds::node(tds::TARGET_NODE, name, -1, uint16_t(id + 1));
  t.position = {key(0, {target.x, target.z, target.y})};
  s.nodes.push_back(c);
  s.nodes.push_back(t);
}

TEST_F(Update, HeadCameraViewWithRoll) {
  struct Case {
    const char* what;
    Vec3 eye, target;
    float roll;
    Vec3 right, up, forward;
  };
  // A roll of 90 turns right to (0, -1, 0) and up to (1, 0, 0) while forward stays along the view.
  const Case cases[] = {
      {"ahead", {0, 0, 0}, {0, 0, 10}, 0, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"ahead, rolled 90", {0, 0, 0}, {0, 0, 10}, 90, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
      {"straight down", {0, 10, 0}, {0, 0, 0}, 0, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
      {"straight up", {0, 0, 0}, {0, 3, 0}, 0, {0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tds::Scene s;
    add_camera(s, "Cam", c.eye, c.target, c.roll, 0);
    ASSERT_TRUE(load(s));
    at(3.0f);
    const Matrix& m = scene.cameras->matrix;
    expect_vec(column(m, 0), c.right.x, c.right.y, c.right.z, 1e-4f);
    expect_vec(column(m, 1), c.up.x, c.up.y, c.up.z, 1e-4f);
    expect_vec(column(m, 2), c.forward.x, c.forward.y, c.forward.z, 1e-4f);
    expect_vec(translation_of(m), c.eye.x, c.eye.y, c.eye.z, 0);
    // The roll key's value is read back unchanged from the position node.
    EXPECT_EQ(scene.cameras->position_node->roll, c.roll);
  }
}

TEST_F(Update, OnlyTheHeadCameraIsUpdated) {
  tds::Scene s;
  add_camera(s, "A", {0, 0, 0}, {0, 0, 10}, 0, 0);
  add_camera(s, "B", {1, 2, 3}, {1, 2, 30}, 0, 2);
  s.cameras[1].position = {5, 5, 5};  // the file's own view differs from the nodes'
  s.cameras.push_back({"lonely", {0, 0, 0}, {0, 1, 0}, 0, 35});
  ASSERT_TRUE(load(s));
  Camera* a = scene.cameras;
  Camera* b = a->next;
  Camera* lonely = b->next;
  at(0);
  // B is not yet the head, so it still has the file's own view (5, 5, 5), not its nodes' (1, 2,
  // 3).
  expect_vec(translation_of(b->matrix), 5, 5, 5, 0);
  // Selecting B (moving it to the head) updates it from its nodes.
  a->next = lonely;
  b->next = a;
  scene.cameras = b;
  at(0);
  expect_vec(translation_of(b->matrix), 1, 2, 3, 0);
  // A head camera without nodes keeps the view it was loaded with.
  Matrix before = lonely->matrix;
  b->next = nullptr;
  scene.cameras = lonely;
  at(0);
  // Byte-exact comparison: the update must leave the matrix untouched, not merely recompute an
  // equal one.
  EXPECT_EQ(std::memcmp(&before, &lonely->matrix, sizeof before), 0);
}

// Parent translation (10, 0, 0) with a quarter turn about y; the child sits
// at (0, 5, 0) and (1, 0, 0) in its parent's space.
tds::Scene family(bool child_first) {
  tds::Scene s;
  s.meshes = {triangle_mesh("kid")};
  tds::Node parent = tds::node(tds::OBJECT_NODE, "mum", -1, uint16_t(7));
  parent.position = {key(0, {10, 0, 0})};
  // Angle pi / 2 about file axis (0, 0, 1), which is y in the test's axes.
  parent.rotation = {key(0, {std::numbers::pi_v<float> / 2, 0, 0, 1})};
  tds::Node child = tds::node(tds::OBJECT_NODE, "kid", 7, uint16_t(8));
  // (1, 0, 5) in file axes is (1, 5, 0) in the test's axes.
  child.position = {key(0, {1, 0, 5})};
  tds::Node grandchild = tds::node(tds::LIGHT_NODE, "lamp", 8, uint16_t(9));
  grandchild.position = {key(0, {0, 0, 1})};
  s.lights = {{"lamp", {0, 0, 0}, tds::P3{1, 1, 1}}};
  s.nodes = child_first ? std::vector<tds::Node>{grandchild, child, parent}
                        : std::vector<tds::Node>{parent, child, grandchild};
  return s;
}

TEST_F(Update, WorldMatricesCombineParentsFirstInAnyListOrder) {
  for (bool child_first : {false, true}) {
    SCOPED_TRACE(child_first ? "children listed first" : "parents listed first");
    ASSERT_TRUE(load(family(child_first)));
    for (int frame = 0; frame < 2; ++frame) {
      at(float(frame));
      // Child: (10, 0, 0) + R (1, 5, 0), R taking x to -z.
      const Object* kid = object("kid");
      // R takes (1, 5, 0) to (0, 5, -1); adding (10, 0, 0) gives (10, 5, -1). The lamp's (0, 1, 0)
      // offset then gives (10, 6, -1).
      expect_vec(translation_of(kid->matrix), 10, 5, -1, 1e-5f);
      expect_vec(column(kid->matrix, 0), 0, 0, -1, 1e-6f);
      expect_vec(translation_of(scene.lights->matrix), 10, 6, -1, 1e-5f);
    }
  }
}

TEST_F(Update, ObjectsAndLightsTakeTheirNodesMatricesAndTheRendererGetsTheHeader) {
  tds::Scene s;
  s.meshes = {triangle_mesh("ship"), triangle_mesh("rock")};
  tds::Node ship = tds::node(tds::OBJECT_NODE, "ship", -1, uint16_t(0));
  // Keys at frames 0 and 100 put x at 50 on frame 50. The hide key at 10 hides the node from frame
  // 10.
  ship.position = {key(0, {0, 0, 0}), key(100, {100, 0, 0})};
  ship.hide = {10};
  s.nodes = {ship};
  s.segment = std::pair<uint32_t, uint32_t>{0, 200};
  ASSERT_TRUE(load(s));
  Object* rock = object("rock");
  Matrix rock_frame = rock->matrix;
  at(50.0f);
  const Object* obj = object("ship");
  EXPECT_FALSE(obj->node->flags & NODE_VISIBLE);
  EXPECT_NEAR(obj->matrix.m[3], 50.0f, 1e-4) << "hidden, still moved";
  EXPECT_EQ(std::memcmp(&rock_frame, &rock->matrix, sizeof rock_frame), 0) << "no node: kept";
  // With a segment end of 200, time 205 wraps to frame 5, before the hide key, so the ship is
  // visible again with x at 5.
  at(205.0f);
  EXPECT_TRUE(obj->node->flags & NODE_VISIBLE) << "wrapped to frame 5";
  EXPECT_NEAR(obj->matrix.m[3], 5.0f, 1e-4);

  EXPECT_EQ(render_scene.objects, scene.objects);
  EXPECT_EQ(render_scene.object_count, 2u);
  EXPECT_EQ(render_scene.nodes, scene.nodes);
  EXPECT_EQ(render_scene.segment_end, 200u);
  // This scene has no blocks, so the header's block pointer stays null.
  EXPECT_EQ(render_scene.blocks, nullptr);
}

}  // namespace
