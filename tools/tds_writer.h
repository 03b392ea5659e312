// One 3DS writer for the scene tests, the fuzz corpus and the show's scene
// generator. A Scene describes the file in the file's own axis order (z up)
// and units; build() turns it into a chunk tree and serialise() into bytes.
// Tests that need a malformed file edit the chunk tree (lengths, extra
// bytes, missing chunks) before serialising it.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tds {

struct Chunk {
  uint16_t id = 0;
  std::vector<uint8_t> data;  // bytes before the sub-chunks
  std::vector<Chunk> children;
  int64_t length_override = -1;  // stored length instead of the real one
};

std::vector<uint8_t> serialise(const Chunk& chunk);
// First chunk with `id` in a depth-first walk (null if none).
Chunk* find(Chunk& root, uint16_t id);

void put_u16(std::vector<uint8_t>& out, uint16_t v);
void put_u32(std::vector<uint8_t>& out, uint32_t v);
void put_f32(std::vector<uint8_t>& out, float v);
void put_name(std::vector<uint8_t>& out, const std::string& name);  // with its NUL

using P3 = std::array<float, 3>;

struct Mesh {
  std::string name;
  std::vector<P3> vertices;
  std::vector<std::array<uint16_t, 3>> faces;
  std::vector<std::pair<std::string, std::vector<uint16_t>>> material_groups;
  std::vector<std::array<float, 2>> uv;
  // Local frame: X, Y, Z axes and origin (12 floats); identity at 0 if absent.
  std::optional<std::array<float, 12>> frame =
      std::array<float, 12>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};

struct Light {
  std::string name;
  P3 position{};
  std::optional<P3> color = P3{1, 1, 1};
};

struct Camera {
  std::string name;
  P3 position{}, target{0, 1, 0};
  float bank = 0, lens = 35;
};

// One key: frame, spline flags (bits 0-4: tension, continuity, bias, ease
// to, ease from present), the present parameters, then the value floats
// (position 3, rotation 4: angle and axis, roll 1).
struct Key {
  uint32_t frame = 0;
  uint16_t flags = 0;
  std::array<float, 5> params{};
  std::vector<float> value;
};

enum NodeKind : uint16_t {
  OBJECT_NODE = 0xB002,
  CAMERA_NODE = 0xB003,
  TARGET_NODE = 0xB004,
  LIGHT_NODE = 0xB005,
};

struct Node {
  NodeKind kind = OBJECT_NODE;
  std::string name;
  int16_t parent = -1;
  std::optional<uint16_t> id;
  std::optional<P3> pivot;
  std::vector<Key> position, rotation, roll;
  std::vector<uint32_t> hide;  // frames of the hide toggles
};

struct Scene {
  std::vector<Mesh> meshes;
  std::vector<Light> lights;
  std::vector<Camera> cameras;
  std::vector<Node> nodes;
  std::optional<std::pair<uint32_t, uint32_t>> segment = std::pair<uint32_t, uint32_t>{0, 100};
};

Chunk build(const Scene& scene);
inline std::vector<uint8_t> write(const Scene& scene) { return serialise(build(scene)); }

// Keys with values only.
Key key(uint32_t frame, std::vector<float> value);
Node node(NodeKind kind, const std::string& name, int16_t parent, std::optional<uint16_t> id);

// A representative animated scene: `objects` ring meshes with texture
// coordinates under one "$$$DUMMY" parent, `cameras` cameras with roll
// tracks, `lights` lights, every node with `keys` keys per track (spline
// parameters on some), hide toggles on every third object. Deterministic.
Scene animated_scene(uint32_t objects, uint32_t cameras, uint32_t lights, uint32_t keys);

}  // namespace tds
