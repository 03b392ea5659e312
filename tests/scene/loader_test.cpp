/*
 * Tests the 3DS scene loader on scenes built in memory with the tds writer, each loaded through
 * SceneFixture as the record "test.3ds". sample_scene is the reference scene. The positive tests
 * check the results on Object, Camera, Light and KeyframeNode: file y and z exchanged, node pivots
 * subtracted, fixed-point texture coordinates, normals, bounding boxes, material binding and node
 * linking. The MALFORMED table rebuilds the chunk tree of sample_scene, breaks one thing in it,
 * and says whether the load must fail or load with a stated result. The last test covers a missing
 * host file and full heaps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "scene/scene_load.h"
#include "scene_fixture.h"

namespace {

using tds::key;

// Two meshes, two lights, two cameras, a keyframer segment and five nodes, in file axes (z up).
// The node list binds Box01, Camera01 (position and target) and Light01; Line04 gets no node.
tds::Scene sample_scene() {
  tds::Scene s;
  tds::Mesh box = triangle_mesh("Box01");
  // These values give whole numbers after the load. File (x, y, z) becomes (x, z, y), and then
  // Box01's node pivot (1, 3, 2) is subtracted. So (4, 5, 6) becomes (4, 6, 5) − (1, 3, 2) = (3,
  // 3, 3), and (7, 8, 10) becomes (6, 7, 6).
  box.vertices = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}};
  // 2^-17 and 3 * 2^-17 land on ties: 0.5 -> 0 and 1.5 -> 2.
  box.uv = {{0.5f, 0.25f}, {std::ldexp(1.0f, -17), 3 * std::ldexp(1.0f, -17)}, {1.0f / 3, -2}};
  s.meshes.push_back(box);

  tds::Mesh line = triangle_mesh("Line04");
  line.vertices = {{10, 21, 30}, {9, 20, 31}, {10, 20, 30}};
  // Rows are the local x, y and z axes in file space, followed by the origin (10, 20, 30).
  // Line04's vertices sit one unit from that origin along those axes, so they read back as unit
  // offsets.
  line.frame = std::array<float, 12>{0, 1, 0, -1, 0, 0, 0, 0, 1, 10, 20, 30};
  s.meshes.push_back(line);

  // Light02 has no colour, so the load must supply the white default checked below.
  s.lights.push_back({"Light01", {1, 2, 3}, tds::P3{0.5f, 0.25f, 1}});
  s.lights.push_back({"Light02", {0, 0, 0}, std::nullopt});
  // Camera01 looks along file +y, which is system +z after the exchange. Camera02 looks straight
  // down the file's z axis.
  s.cameras.push_back({"Camera01", {0, 0, 0}, {0, 10, 0}, 0, 35});
  s.cameras.push_back({"Camera02", {0, 0, 10}, {0, 0, 0}, 0, 35});
  s.segment = std::pair<uint32_t, uint32_t>{5, 10280};

  // The fourth argument is the node's own id. Box01 and Light01 name id 0, the dummy, as their
  // parent. The camera and target nodes name -1, so they have no parent.
  tds::Node dummy = tds::node(tds::OBJECT_NODE, "$$$DUMMY", -1, uint16_t(0));
  tds::Node box_node = tds::node(tds::OBJECT_NODE, "Box01", 0, uint16_t(1));
  box_node.pivot = tds::P3{1, 2, 3};
  // Keys at frames 0 and 100, one 100 units further along x than the other. This gives the tangent
  // checked in the first test.
  box_node.position = {key(0, {0, 0, 0}), key(100, {100, 0, 0})};
  tds::Node cam = tds::node(tds::CAMERA_NODE, "Camera01", -1, uint16_t(2));
  cam.position = {key(0, {0, -10, 0})};
  tds::Node target = tds::node(tds::TARGET_NODE, "Camera01", -1, uint16_t(3));
  tds::Node light = tds::node(tds::LIGHT_NODE, "Light01", 0, uint16_t(4));
  s.nodes = {dummy, box_node, cam, target, light};
  return s;
}

TEST_F(SceneFixture, ReadsObjectsCamerasLightsAndNodes) {
  ASSERT_TRUE(load(sample_scene()));
  EXPECT_EQ(last_error, 0);
  // Every list in sample_scene comes back with its count. Both segment bounds are kept as written.
  EXPECT_EQ(scene.object_count, 2u);
  EXPECT_EQ(scene.camera_count, 2u);
  EXPECT_EQ(scene.light_count, 2u);
  EXPECT_EQ(scene.node_count, 5u);
  EXPECT_EQ(scene.segment_start, 5u);
  EXPECT_EQ(scene.segment_end, 10280u);

  // y and z exchanged, then the node's pivot (1, 3, 2) subtracted.
  Object* box = scene.objects;
  ASSERT_STREQ(box->name, "Box01");
  ASSERT_EQ(box->vertex_count, 3u);
  ASSERT_EQ(box->face_count, 1u);
  expect_vec(box->vertices[0].position, 0, 0, 0);
  expect_vec(box->vertices[1].position, 3, 3, 3);
  expect_vec(box->vertices[2].position, 6, 7, 6);
  // The box is stored as a maximum then a minimum for each axis, after pivot subtraction. The
  // vertices (0, 0, 0), (3, 3, 3) and (6, 7, 6) give x 6..0, y 7..0 and z 6..0.
  const float bbox[6] = {6, 0, 7, 0, 6, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(box->bbox[i], bbox[i]) << i;
  // Coordinates are scaled by 65536 and rounded to nearest, ties to even: 0.5 → 32768, 0.25 →
  // 16384, 1/3 → 21845.33 → 21845, −2 → −131072. The second vertex's 0.5 and 1.5 land on ties (see
  // sample_scene).
  EXPECT_EQ(box->vertices[0].tex_u, 32768);
  EXPECT_EQ(box->vertices[0].tex_v, 16384);
  EXPECT_EQ(box->vertices[1].tex_u, 0);
  EXPECT_EQ(box->vertices[1].tex_v, 2);
  EXPECT_EQ(box->vertices[2].tex_u, 21845);
  EXPECT_EQ(box->vertices[2].tex_v, -131072);
  const Face& f = box->faces[0];
  EXPECT_EQ(f.verts[0], &box->vertices[0]);
  EXPECT_EQ(f.verts[2], &box->vertices[2]);
  // Box01 has no material group, so its face gets the MAT_MAT1 entry.
  EXPECT_EQ(f.material, &material_table[MAT_MAT1]);
  EXPECT_EQ(f.flags, 0x40u);
  // Every vertex is lit, and the vertices form a list in file order that ends in null.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(box->vertices[i].flags, VF_LIT);
  EXPECT_EQ(box->vertices[0].next, &box->vertices[1]);
  EXPECT_EQ(box->vertices[2].next, nullptr);
  EXPECT_EQ(box->node, node(1));

  // The local frame's rows are the file's axes; the matrix keeps them as read.
  Object* line = box->next;
  ASSERT_STREQ(line->name, "Line04");
  // Each vertex minus the origin, dotted with each row, then exchanged. For (10, 21, 30): offset
  // (0, 1, 0), dots (1, 0, 0), exchanged (1, 0, 0). For (9, 20, 31): offset (−1, 0, 1), dots (0,
  // 1, 1), exchanged (0, 1, 1). No pivot applies, since no node is named Line04.
  expect_vec(line->vertices[0].position, 1, 0, 0);
  expect_vec(line->vertices[1].position, 0, 1, 1);
  expect_vec(line->vertices[2].position, 0, 0, 0);
  const float frame[12] = {0, 1, 0, 10, -1, 0, 0, 20, 0, 0, 1, 30};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(line->matrix.m[i], frame[i]) << i;
  EXPECT_EQ(line->node, nullptr);

  Camera* cam = scene.cameras;
  ASSERT_STREQ(cam->name, "Camera01");
  EXPECT_EQ(cam->scale_x, 256.0f);
  EXPECT_EQ(cam->scale_y, 256.0f);
  // Camera01's columns are the identity. Column 2 points from the camera to its target, here
  // system +z.
  expect_vec(column(cam->matrix, 0), 1, 0, 0);
  expect_vec(column(cam->matrix, 1), 0, 1, 0);
  expect_vec(column(cam->matrix, 2), 0, 0, 1);
  EXPECT_EQ(cam->position_node, node(2));
  EXPECT_EQ(cam->target_node, node(3));
  // Looking straight down: right is (1, 0, 0) at load.
  Camera* down = cam->next;
  // Camera02's file position (0, 0, 10) becomes (0, 10, 0). Its target is the origin, so column 2
  // is (0, −1, 0).
  expect_vec(translation_of(down->matrix), 0, 10, 0);
  expect_vec(column(down->matrix, 0), 1, 0, 0);
  expect_vec(column(down->matrix, 1), 0, 0, 1);
  expect_vec(column(down->matrix, 2), 0, -1, 0);
  EXPECT_EQ(down->position_node, nullptr);

  Light* light = scene.lights;
  EXPECT_EQ(light->kind, LIGHT_POINT);
  // The light's file position (1, 2, 3) comes back exchanged. Its colour is kept unchanged.
  expect_vec(translation_of(light->matrix), 1, 3, 2);
  EXPECT_EQ(light->color[0], 0.5f);
  EXPECT_EQ(light->color[1], 0.25f);
  EXPECT_EQ(light->color[2], 1.0f);
  EXPECT_EQ(light->node, node(4));
  const Light* plain = light->next;
  EXPECT_EQ(plain->color[0] + plain->color[1] + plain->color[2], 3.0f)
      << "white without a colour chunk";

  // The dummy's name, written as $$$DUMMY, reads back as !!!DUMMY. The nodes named as parents by
  // id 0 link to it.
  EXPECT_STREQ(node(0)->name, "!!!DUMMY");
  EXPECT_EQ(node(0)->parent, nullptr);
  EXPECT_EQ(node(1)->parent, node(0));
  // A parent id of −1 is stored as read, and the node is left without a parent.
  EXPECT_EQ(node(2)->parent_id, -1);
  EXPECT_EQ(node(2)->flags & NODE_KIND_MASK, NODE_CAMERA);
  EXPECT_EQ(node(3)->flags & NODE_KIND_MASK, NODE_TARGET);
  EXPECT_EQ(node(4)->flags & NODE_KIND_MASK, NODE_LIGHT);
  // The pivot goes through the same y/z exchange as vertex positions.
  expect_vec(node(1)->pivot, 1, 3, 2);
  // With two keys and tension 0, the first key's out tangent is the whole step to the second key:
  // (100, 0, 0) − (0, 0, 0).
  ASSERT_EQ(node(1)->position_track.count, 2u);
  // Tangents were set up: two keys, tension 0.
  expect_vec(node(1)->position_track.keys[0].tangent_out, 100, 0, 0);
}

TEST_F(SceneFixture, NormalsAndBoundingBox) {
  tds::Scene s;
  tds::Mesh m;
  m.name = "quad";
  // File order (x, y, z); after the exchange the quad lies in the y = 0
  // plane, plus a vertex that no face uses.
  m.vertices = {{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}, {5, 5, 5}};
  // Face 0 has first (0, 0, 0), second (2, 0, 0) and third (2, 0, 3) after the exchange. Then (2,
  // 0, 3) × (2, 0, 0) = (0, 6, 0), which scales to length 127 as (0, 127, 0).
  m.faces = {{0, 1, 2}, {0, 2, 3}};
  s.meshes = {m};
  ASSERT_TRUE(load(s));
  const Object& o = *scene.objects;
  // (third - first) x (second - first) in the system's axes points up.
  expect_vec(o.faces[0].normal, 0, 127, 0, 0.05f);
  expect_vec(o.faces[1].normal, 0, 127, 0, 0.05f);
  expect_vec(o.vertices[0].normal, 0, 127, 0, 0.05f);
  // The unused vertex gets a zero normal, because no face adds to it. It still widens the bounding
  // box to 5 on every axis.
  expect_vec(o.vertices[4].normal, 0, 0, 0);
  const float bbox[6] = {5, 0, 5, 0, 5, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(o.bbox[i], bbox[i]) << i;
}

TEST_F(SceneFixture, MaterialGroupsBindByName) {
  tds::Scene s;
  tds::Mesh m;
  m.name = "fan";
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  m.faces = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}};
  // One group for each face: face 0 to BLACK PLSTC, face 1 to STEEL and face 2 to CHROME GIFMAP.
  m.material_groups = {{"BLACK PLSTC", {0}}, {"STEEL", {1}}, {"CHROME GIFMAP", {2}}};
  s.meshes = {m};
  ASSERT_TRUE(load(s));
  const Object& o = *scene.objects;
  struct Expect {
    uint32_t material;
    FillKind fill;
  };
  // CHROME GIFMAP ends on MAT_MAT1, the same entry that an ungrouped face in sample_scene gets.
  const Expect faces[] = {
      {MAT_BLACK_PLSTC, FILL_ENVMAP}, {MAT_STEEL, FILL_GOURAUD}, {MAT_MAT1, FILL_TEXTURED_GOURAUD}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(o.faces[i].material, &material_table[faces[i].material]) << i;
    EXPECT_EQ(o.faces[i].material->fill, faces[i].fill) << i;
    EXPECT_EQ(o.faces[i].flags, 0x40u) << i;
  }
  // Corners of the environment-mapped face keep both bits, whatever else
  // shares them.
  const uint32_t vertex_flags[] = {VF_LIT | VF_ENVMAP, VF_LIT | VF_ENVMAP, VF_LIT | VF_ENVMAP,
                                   VF_LIT};
  // Vertices 0, 1 and 2 are face 0's corners, so they carry VF_ENVMAP. Vertex 3 is used only by
  // faces 1 and 2, so it stays VF_LIT alone.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(o.vertices[i].flags, vertex_flags[i]) << i;
}

TEST_F(SceneFixture, NodesBindByKindAndName) {
  tds::Scene s;
  s.cameras = {{"Cam", {0, 0, 0}, {0, 1, 0}, 0, 35}};
  s.lights = {{"Lamp", {0, 0, 0}, tds::P3{1, 1, 1}}};
  // Two camera nodes and two light nodes share one name each. An object node is also named Lamp.
  // This checks which node wins and that the kind must match.
  s.nodes = {
      tds::node(tds::CAMERA_NODE, "Cam", -1, uint16_t(0)),
      tds::node(tds::LIGHT_NODE, "Lamp", -1, uint16_t(1)),
      tds::node(tds::CAMERA_NODE, "Cam", -1, uint16_t(2)),
      tds::node(tds::LIGHT_NODE, "Lamp", -1, uint16_t(3)),
      tds::node(tds::OBJECT_NODE, "Lamp", -1, uint16_t(4)),
  };
  tds::Node rot = tds::node(tds::OBJECT_NODE, "spin", -1, uint16_t(5));
  // A rotation of π about file z. The quaternion should be cos(π/2) ≈ 0 for w and sin(π/2) = 1 on
  // the exchanged axis, y.
  rot.rotation = {key(0, {std::numbers::pi_v<float>, 0, 0, 1})};
  s.nodes.push_back(rot);
  ASSERT_TRUE(load(s));
  // No TARGET_NODE is present, so the camera's target node stays null. The object node named Lamp
  // does not bind to the light.
  EXPECT_EQ(scene.cameras->position_node, node(2)) << "the later camera node";
  EXPECT_EQ(scene.cameras->target_node, nullptr);
  EXPECT_EQ(scene.lights->node, node(1)) << "the earlier light node";
  // A rotation about the file's z axis turns about the system's y axis.
  const RotationKey& k = node(5)->rotation_track.keys[0];
  expect_vec(k.axis, 0, 1, 0);
  EXPECT_NEAR(k.orientation.w, 0, 1e-7);
  EXPECT_EQ(k.orientation.x, 0.0f);
  EXPECT_FLOAT_EQ(k.orientation.y, 1.0f);
  EXPECT_EQ(k.orientation.z, 0.0f);
}

// --- files that are not well formed -----------------------------------------

// Each mutation breaks one thing in the sample scene's chunk tree.
struct Malformed {
  const char* what;
  std::function<void(tds::Chunk&)> mutate;
  // loads says whether the load must succeed. check runs only when it does, and may be null.
  bool loads;
  std::function<void(SceneFixture&)> check;  // when it loads
};

// Returns the nth child (0-based) with the given id, counting only matches. When there is none, it
// records a test failure and returns a static empty chunk, so the mutation still has something to
// write to.
tds::Chunk& child(tds::Chunk& c, uint16_t id, int nth = 0) {
  for (tds::Chunk& x : c.children)
    if (x.id == id && nth-- == 0) return x;
  ADD_FAILURE() << "no chunk " << std::hex << id;
  static tds::Chunk none;
  return none;
}

// Dereferences what tds::find returns for 0x4100, which is Box01's chunk in the sample tree.
tds::Chunk& first_mesh(tds::Chunk& root) { return *tds::find(root, 0x4100); }
tds::Chunk& keyframer(tds::Chunk& root) { return child(root, 0xB000); }

// Writes v little-endian over two existing bytes at at, without growing d; at + 1 must be inside
// d.
void set_u16(std::vector<uint8_t>& d, size_t at, uint16_t v) {
  d[at] = uint8_t(v);
  d[at + 1] = uint8_t(v >> 8);
}

// Cases up to the blank line must fail. Those after it must load, and each has a check. Every case
// starts from a freshly built sample tree.
const Malformed MALFORMED[] = {
    {"first chunk is not the main chunk", [](tds::Chunk& c) { c.id = 0x4D4C; }, false, nullptr},
    {"main chunk longer than the file", [](tds::Chunk& c) { c.length_override = 1 << 20; }, false,
     nullptr},
    {"chunk length below 6", [](tds::Chunk& c) { child(c, 0x3D3D).length_override = 5; }, false,
     nullptr},
    {"sub-chunk past its container",
     [](tds::Chunk& c) { child(first_mesh(c), 0x4110).length_override = 4000; }, false, nullptr},
    {"vertex list one byte long",
     [](tds::Chunk& c) { child(first_mesh(c), 0x4110).data.push_back(0); }, false, nullptr},
    {"vertex count 0",
     [](tds::Chunk& c) {
       // Leaves only a zero 16-bit count and no vertices.
       child(first_mesh(c), 0x4110).data = {0, 0};
     },
     false, nullptr},
    {"second vertex list",
     [](tds::Chunk& c) {
       tds::Chunk& m = first_mesh(c);
       // Appends a copy of the mesh's own 0x4110 chunk, so the mesh holds two.
       m.children.push_back(child(m, 0x4110));
     },
     false, nullptr},
    {"face count 0",
     [](tds::Chunk& c) {
       // A zero face count and no faces.
       child(first_mesh(c), 0x4120).data = {0, 0};
     },
     false, nullptr},
    {"face list shorter than its count",
     [](tds::Chunk& c) { child(first_mesh(c), 0x4120).data.resize(2 + 6); }, false, nullptr},
    {"corner index past the vertices",
     [](tds::Chunk& c) { set_u16(child(first_mesh(c), 0x4120).data, 2 + 4, 3); }, false, nullptr},
    {"material group face past the faces",
     [](tds::Chunk& c) {
       // Box01 has one face, index 0. This group names STEEL with a count of 1 and the face index
       // 1.
       tds::Chunk g{0x4130, {}, {}};
       tds::put_name(g.data, "STEEL");
       tds::put_u16(g.data, 1);
       tds::put_u16(g.data, 1);
       child(first_mesh(c), 0x4120).children.push_back(g);
     },
     false, nullptr},
    {"material name without its NUL",
     [](tds::Chunk& c) {
       // Forty 'A' bytes and no zero byte anywhere in the chunk.
       tds::Chunk g{0x4130, std::vector<uint8_t>(40, 'A'), {}};
       child(first_mesh(c), 0x4120).children.push_back(g);
     },
     false, nullptr},
    {"name without a NUL in 16 bytes",
     [](tds::Chunk& c) {
       // Sixteen non-zero bytes come before the terminator, so it falls outside the first 16.
       std::vector<uint8_t>& d = child(child(c, 0x3D3D), 0x4000).data;
       d = std::vector<uint8_t>(16, 'N');
       d.push_back(0);
     },
     false, nullptr},
    {"name cut off by its chunk's end",
     [](tds::Chunk& c) {
       // Two bytes without a terminator. Clearing the children makes the chunk end right after
       // them.
       tds::Chunk& named = child(child(c, 0x3D3D), 0x4000);
       named.data = {'A', 'B'};
       named.children.clear();
     },
     false, nullptr},
    {"track key count past the chunk",
     [](tds::Chunk& c) {
       tds::Chunk& track = *tds::find(keyframer(c), 0xB020);
       // Sets the 16-bit value at byte 10 of the first 0xB020 chunk to 1000, more keys than its
       // data holds.
       set_u16(track.data, 10, 1000);
     },
     false, nullptr},
    {"track header cut short",
     [](tds::Chunk& c) { tds::find(keyframer(c), 0xB020)->data.resize(8); }, false, nullptr},

    {"container without sub-chunks is empty",
     [](tds::Chunk& c) { child(c, 0x3D3D).children.clear(); }, true,
     [](SceneFixture& f) {
       // With 0x3D3D emptied there are no meshes, lights or cameras. The keyframer still loads in
       // full.
       EXPECT_EQ(f.scene.object_count, 0u);
       EXPECT_EQ(f.scene.node_count, 5u) << "the keyframer after it is still read";
       EXPECT_EQ(f.scene.segment_end, 10280u);
     }},
    {"face list with more data reads it as sub-chunks",
     [](tds::Chunk& c) {
       // The same group as the failing case above, but with face index 0, which exists.
       tds::Chunk g{0x4130, {}, {}};
       tds::put_name(g.data, "STEEL");
       tds::put_u16(g.data, 1);
       tds::put_u16(g.data, 0);
       child(first_mesh(c), 0x4120).children.push_back(g);
     },
     true,
     [](SceneFixture& f) {
       EXPECT_EQ(f.scene.objects->faces[0].material, &material_table[MAT_STEEL]);
     }},
    {"mesh without a vertex list makes no object",
     [](tds::Chunk& c) {
       auto& ch = first_mesh(c).children;
       // Removing the first child of Box01's mesh drops Box01 entirely. Line04 becomes the first
       // object.
       ch.erase(ch.begin());
     },
     true, [](SceneFixture& f) { EXPECT_STREQ(f.scene.objects->name, "Line04"); }},
    {"mesh without a face list makes no object",
     [](tds::Chunk& c) { first_mesh(c).children.pop_back(); }, true,
     [](SceneFixture& f) {
       EXPECT_EQ(f.scene.object_count, 1u);
       EXPECT_STREQ(f.scene.objects->name, "Line04");
     }},
    {"mesh without a local frame has the identity",
     [](tds::Chunk& c) {
       // The second 0x4000 chunk holds Line04. Erasing its mesh's second child leaves the identity
       // matrix (elements 0, 5, 10, 15 are 1). The vertex is then only exchanged: (10, 21, 30) →
       // (10, 30, 21).
       tds::Chunk* line = tds::find(child(child(c, 0x3D3D), 0x4000, 1), 0x4100);
       line->children.erase(line->children.begin() + 1);
     },
     true,
     [](SceneFixture& f) {
       Object* line = f.object("Line04");
       for (int i = 0; i < 16; ++i) EXPECT_EQ(line->matrix.m[i], i % 5 == 0 ? 1.0f : 0.0f);
       expect_vec(line->vertices[0].position, 10, 30, 21);
     }},
    {"mapping coordinates beyond the vertex count are ignored",
     [](tds::Chunk& c) {
       std::vector<uint8_t>& d = child(first_mesh(c), 0x4140).data;
       // Claims 4 coordinate pairs for 3 vertices and appends one more pair. Vertex 2 keeps its
       // 1/3 → 21845.
       set_u16(d, 0, 4);
       for (int i = 0; i < 2; ++i) tds::put_f32(d, 9.0f);
     },
     true, [](SceneFixture& f) { EXPECT_EQ(f.scene.objects->vertices[2].tex_u, 21845); }},
    {"mapping coordinates before the vertex list are ignored",
     [](tds::Chunk& c) {
       auto& ch = first_mesh(c).children;
       // Puts the 0x4140 chunk ahead of the vertex list. Vertex 0 then keeps u 0 instead of 32768.
       std::swap(ch[0], ch[1]);
     },
     true, [](SceneFixture& f) { EXPECT_EQ(f.scene.objects->vertices[0].tex_u, 0); }},
    {"node header with extra bytes",
     [](tds::Chunk& c) {
       tds::Chunk& n = child(keyframer(c), 0xB002, 1);
       // Four trailing bytes on Box01's 0xB010 chunk. The parent link and both position keys are
       // still read.
       tds::find(n, 0xB010)->data.insert(tds::find(n, 0xB010)->data.end(), {1, 2, 3, 4});
     },
     true,
     [](SceneFixture& f) {
       EXPECT_EQ(f.node(1)->parent, f.node(0));
       EXPECT_EQ(f.node(1)->position_track.count, 2u);
     }},
    {"node without number, pivot or tracks has its own zero state",
     [](tds::Chunk& c) {
       // Box01's node loses its first child. The first 0xB003 chunk is stripped to its 0xB010
       // child and renumbered 0xB002. Both nodes then take their ids from their place in the list.
       tds::Chunk& n = child(keyframer(c), 0xB002, 1);
       n.children.erase(n.children.begin());  // the node number
       tds::Chunk& after = child(keyframer(c), 0xB003);
       after.children = {child(after, 0xB010)};
       after.id = 0xB002;
     },
     true,
     [](SceneFixture& f) {
       EXPECT_EQ(f.node(1)->id, 1u) << "its place in the list";
       KeyframeNode* bare = f.node(2);
       EXPECT_EQ(bare->position_track.count, 0u);
       EXPECT_EQ(bare->position_track.keys, nullptr);
       expect_vec(bare->pivot, 0, 0, 0);
       EXPECT_EQ(bare->id, 2u);
     }},
    {"no keyframer segment",
     [](tds::Chunk& c) {
       auto& ch = keyframer(c).children;
       // Without the keyframer's first child, the segment stays 0.
       ch.erase(ch.begin());
     },
     true, [](SceneFixture& f) { EXPECT_EQ(f.scene.segment_end, 0u); }},
    {"non-finite floats read as zero",
     [](tds::Chunk& c) {
       // NaN, +inf and −inf become 0. This gives (0, 1, 2), (0, 4, 5), (0, 7, 8), exchanged to (0,
       // 2, 1), (0, 5, 4), (0, 8, 7). Minus the pivot (1, 3, 2), they give the expected (−1, −1,
       // −1), (−1, 2, 2), (−1, 5, 5).
       std::vector<uint8_t> d;
       tds::put_u16(d, 3);
       const float bad[9] = {std::numeric_limits<float>::quiet_NaN(), 1, 2,
                             std::numeric_limits<float>::infinity(),  4, 5,
                             -std::numeric_limits<float>::infinity(), 7, 8};
       for (float x : bad) tds::put_f32(d, x);
       child(first_mesh(c), 0x4110).data = d;
     },
     true,
     [](SceneFixture& f) {
       // Pivot (1, 3, 2) taken off.
       expect_vec(f.scene.objects->vertices[0].position, -1, -1, -1);
       expect_vec(f.scene.objects->vertices[1].position, -1, 2, 2);
       expect_vec(f.scene.objects->vertices[2].position, -1, 5, 5);
     }},
    {"a parent is the first node with its id; an id no node has gives none",
     [](tds::Chunk& c) {
       // The camera takes the dummy's id 0; the target names 0, the light 300.
       set_u16(tds::find(child(keyframer(c), 0xB003), 0xB030)->data, 0, 0);
       set_u16(tds::find(child(keyframer(c), 0xB004), 0xB010)->data, 9 + 4, 0);
       set_u16(tds::find(child(keyframer(c), 0xB005), 0xB010)->data, 8 + 4, 300);
     },
     true,
     [](SceneFixture& f) {
       // The camera node now shares id 0 with the dummy. The target's parent is the dummy, the
       // first node with that id. Id 300 is kept as parent_id but links nothing.
       EXPECT_EQ(f.node(2)->id, 0u);
       EXPECT_EQ(f.node(3)->parent, f.node(0));
       EXPECT_EQ(f.node(4)->parent_id, 300);
       EXPECT_EQ(f.node(4)->parent, nullptr);
     }},
    {"parent cycles are cut",
     [](tds::Chunk& c) {
       // $$$DUMMY (id 0) becomes the child of Box01 (id 1), whose parent is
       // 0; the light (id 4) becomes its own parent.
       set_u16(tds::find(child(keyframer(c), 0xB002, 0), 0xB010)->data, 9 + 4, 1);
       // Node 0's parent becomes Box01 (id 1), whose parent is id 0. Node 4 names its own id.
       set_u16(tds::find(child(keyframer(c), 0xB005), 0xB010)->data, 8 + 4, 4);
     },
     true,
     [](SceneFixture& f) {
       // Walking up from node 0 reaches node 1, whose link back to node 0 closes the cycle, so
       // that link is cut. The self-parent link of node 4 is cut too.
       EXPECT_EQ(f.node(0)->parent, f.node(1));
       EXPECT_EQ(f.node(1)->parent, nullptr) << "closes the cycle walked from node 0";
       EXPECT_EQ(f.node(4)->parent, nullptr);
     }},
};

// One fixture runs all cases, and load releases the previous scene first. On failure, the error
// must be ERR_FILE_READ, no objects or blocks may remain, and high-heap usage must equal the SetUp
// baseline.
TEST_F(SceneFixture, MalformedFilesFailCleanlyOrLoadSensibly) {
  for (const Malformed& m : MALFORMED) {
    SCOPED_TRACE(m.what);
    tds::Chunk root = tds::build(sample_scene());
    m.mutate(root);
    last_error = 0;
    bool ok = load(root);
    EXPECT_EQ(ok, m.loads);
    if (!ok) {
      EXPECT_EQ(last_error, ERR_FILE_READ);
      EXPECT_EQ(scene.objects, nullptr);
      EXPECT_EQ(scene.blocks, nullptr);
      EXPECT_EQ(heap_used_bytes(HEAP_HIGH), used_high);
    } else if (m.check) {
      m.check(*this);
    }
  }
}

// With the host as the source, a missing path gives ERR_FILE_OPEN. The records source is restored
// before the next load.
TEST_F(SceneFixture, FailsWhenTheFileCannotBeOpenedOrMemoryRunsOut) {
  file_source = FILE_SOURCE_HOST;
  EXPECT_FALSE(scene_load("/nonexistent/1.3ds", scene));
  EXPECT_EQ(last_error, ERR_FILE_OPEN);
  file_source = FILE_SOURCE_RECORDS;

  // Exhaust both heaps: the load fails with the heap's code and frees what it
  // had.
  std::vector<uint8_t> bytes = tds::write(sample_scene());
  std::vector<void*> held;
  // Reserved first and freed last, so after both heaps are drained these 600 bytes are the only
  // free space. The failed load must leave the free total where it was.
  void* room = mem_alloc_low(600);  // room for a few records only
  while (mem_largest_free_high() >= 8) held.push_back(mem_alloc(mem_largest_free_high()));
  while (mem_largest_free_low() >= 8) held.push_back(mem_alloc_low(mem_largest_free_low()));
  mem_free(room);
  uint32_t free_before = mem_total_free_low() + mem_total_free_high();
  EXPECT_FALSE(load(bytes));
  EXPECT_EQ(last_error, ERR_NO_MEMORY);
  EXPECT_EQ(mem_total_free_low() + mem_total_free_high(), free_before);
  for (void* p : held) mem_free(p);
}

}  // namespace
