/*
 * Builds and serialises 3DS files as trees of chunks. Each chunk is a 16-bit id and a 32-bit
 * little-endian length covering its 6-byte header, its data and all its children, followed by that
 * data and the children in order. build turns a Scene into a main chunk holding a version, an
 * editor chunk whose meshes, lights and cameras each sit in a named object chunk, and a keyframer
 * chunk with an optional segment and a node chunk per Node. animated_scene makes a synthetic Scene
 * keyed every 100 frames, and serialise flattens any chunk to bytes.
 */
#include "tools/tds_writer.h"

#include <cmath>
#include <cstring>

namespace tds {

// Numbers are written little-endian, low byte first.
void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The float's bit pattern is copied and written in put_u32's byte order.
void put_f32(std::vector<uint8_t>& out, float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  put_u32(out, b);
}

// Names are written zero-terminated.
void put_name(std::vector<uint8_t>& out, const std::string& name) {
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
}

namespace {

// Writes a placeholder length, appends the data and the children recursively, then patches in the
// subtree's measured size. A chunk with 4 data bytes and no children gets 6 + 4 = 10. A
// non-negative length_override replaces only the stored length, not the bytes written.
void serialise_into(const Chunk& c, std::vector<uint8_t>& out) {
  size_t start = out.size();
  put_u16(out, c.id);
  put_u32(out, 0);
  out.insert(out.end(), c.data.begin(), c.data.end());
  for (const Chunk& child : c.children) serialise_into(child, out);
  uint32_t length =
      c.length_override >= 0 ? uint32_t(c.length_override) : uint32_t(out.size() - start);
  for (int i = 0; i < 4; ++i) out[start + 2 + i] = uint8_t(length >> (8 * i));
}

void put_p3(std::vector<uint8_t>& out, const P3& p) {
  for (float f : p) put_f32(out, f);
}

Chunk mesh_chunk(const Mesh& m) {
  // Sub-chunks appear only for non-empty parts, in the order vertices, mapping coordinates, local
  // frame, then faces; counts are stored as 16-bit values.
  Chunk mesh{0x4100, {}, {}};
  if (!m.vertices.empty()) {
    Chunk v{0x4110, {}, {}};
    put_u16(v.data, uint16_t(m.vertices.size()));
    for (const P3& p : m.vertices) put_p3(v.data, p);
    mesh.children.push_back(v);
  }
  if (!m.uv.empty()) {
    Chunk uv{0x4140, {}, {}};
    put_u16(uv.data, uint16_t(m.uv.size()));
    for (const auto& t : m.uv) {
      put_f32(uv.data, t[0]);
      put_f32(uv.data, t[1]);
    }
    mesh.children.push_back(uv);
  }
  if (m.frame) {
    Chunk f{0x4160, {}, {}};
    for (float x : *m.frame) put_f32(f.data, x);
    mesh.children.push_back(f);
  }
  if (!m.faces.empty()) {
    Chunk f{0x4120, {}, {}};
    put_u16(f.data, uint16_t(m.faces.size()));
    for (const auto& face : m.faces) {
      for (uint16_t i : face) put_u16(f.data, i);
      put_u16(f.data, 7);  // edge visibility flags, not read
    }
    // Material groups are children of the face chunk, each holding a name, a count and the face
    // indices.
    for (const auto& [name, indices] : m.material_groups) {
      Chunk g{0x4130, {}, {}};
      put_name(g.data, name);
      put_u16(g.data, uint16_t(indices.size()));
      for (uint16_t i : indices) put_u16(g.data, i);
      f.children.push_back(g);
    }
    mesh.children.push_back(f);
  }
  return mesh;
}

// The track header is a flags word and two 32-bit words written as zero, then the key count. Each
// key has a frame, a flags word, one float from params for each set bit among bits 0 to 4, and
// then its value floats; flags 0x1F writes all five params, and flags 0 writes none.
Chunk track_chunk(uint16_t id, const std::vector<Key>& keys) {
  Chunk t{id, {}, {}};
  put_u16(t.data, 0);
  put_u32(t.data, 0);
  put_u32(t.data, 0);
  put_u32(t.data, uint32_t(keys.size()));
  for (const Key& k : keys) {
    put_u32(t.data, k.frame);
    put_u16(t.data, k.flags);
    for (int bit = 0; bit < 5; ++bit) {
      if (k.flags & (1 << bit)) put_f32(t.data, k.params[bit]);
    }
    for (float f : k.value) put_f32(t.data, f);
  }
  return t;
}

Chunk node_chunk(const Node& n) {
  Chunk node{uint16_t(n.kind), {}, {}};
  Chunk header{0xB010, {}, {}};
  put_name(header.data, n.name);
  put_u16(header.data, 0x4000);
  put_u16(header.data, 0);
  // A parent of -1 is stored as 0xFFFF.
  put_u16(header.data, uint16_t(n.parent));
  // The node number chunk, when present, is placed before the header chunk.
  if (n.id) {
    Chunk number{0xB030, {}, {}};
    put_u16(number.data, *n.id);
    node.children.push_back(number);
  }
  node.children.push_back(header);
  if (n.pivot) {
    Chunk pivot{0xB013, {}, {}};
    put_p3(pivot.data, *n.pivot);
    node.children.push_back(pivot);
  }
  if (!n.position.empty()) node.children.push_back(track_chunk(0xB020, n.position));
  if (!n.rotation.empty()) node.children.push_back(track_chunk(0xB021, n.rotation));
  if (!n.roll.empty()) node.children.push_back(track_chunk(0xB024, n.roll));
  // The hide track uses the same zeroed header as the other tracks, then each frame with a zero
  // flags word and no value.
  if (!n.hide.empty()) {
    Chunk h{0xB029, {}, {}};
    put_u16(h.data, 0);
    put_u32(h.data, 0);
    put_u32(h.data, 0);
    put_u32(h.data, uint32_t(n.hide.size()));
    for (uint32_t f : n.hide) {
      put_u32(h.data, f);
      put_u16(h.data, 0);
    }
    node.children.push_back(h);
  }
  return node;
}

}  // namespace

std::vector<uint8_t> serialise(const Chunk& chunk) {
  std::vector<uint8_t> out;
  serialise_into(chunk, out);
  return out;
}

// Depth-first preorder, checking the root before its children; returns the first match, or null if
// there is none. The pointer refers into a children vector, so growing that vector invalidates it.
Chunk* find(Chunk& root, uint16_t id) {
  if (root.id == id) return &root;
  for (Chunk& c : root.children) {
    if (Chunk* found = find(c, id)) return found;
  }
  return nullptr;
}

Key key(uint32_t frame, std::vector<float> value) {
  Key k;
  k.frame = frame;
  k.value = std::move(value);
  return k;
}

Node node(NodeKind kind, const std::string& name, int16_t parent, std::optional<uint16_t> id) {
  Node n;
  n.kind = kind;
  n.name = name;
  n.parent = parent;
  n.id = id;
  return n;
}

Chunk build(const Scene& scene) {
  Chunk main{0x4D4D, {}, {}};
  Chunk version{0x0002, {}, {}};
  put_u32(version.data, 3);
  main.children.push_back(version);

  Chunk editor{0x3D3D, {}, {}};
  Chunk mesh_version{0x3D3E, {}, {}};
  put_u32(mesh_version.data, 3);
  editor.children.push_back(mesh_version);
  // Each editor object is a 0x4000 chunk holding its name, with the mesh, light or camera chunk as
  // its child.
  auto named = [](const std::string& name) {
    Chunk c{0x4000, {}, {}};
    put_name(c.data, name);
    return c;
  };
  for (const Mesh& m : scene.meshes) {
    Chunk c = named(m.name);
    c.children.push_back(mesh_chunk(m));
    editor.children.push_back(c);
  }
  for (const Light& l : scene.lights) {
    Chunk c = named(l.name);
    Chunk light{0x4600, {}, {}};
    put_p3(light.data, l.position);
    // The light colour is an optional 0x0010 child of three floats.
    if (l.color) {
      Chunk color{0x0010, {}, {}};
      put_p3(color.data, *l.color);
      light.children.push_back(color);
    }
    c.children.push_back(light);
    editor.children.push_back(c);
  }
  for (const Camera& cam : scene.cameras) {
    Chunk c = named(cam.name);
    Chunk camera{0x4700, {}, {}};
    // Camera data is eight floats: position, target, bank and lens.
    put_p3(camera.data, cam.position);
    put_p3(camera.data, cam.target);
    put_f32(camera.data, cam.bank);
    put_f32(camera.data, cam.lens);
    c.children.push_back(camera);
    editor.children.push_back(c);
  }
  main.children.push_back(editor);

  Chunk keyframer{0xB000, {}, {}};
  if (scene.segment) {
    Chunk segment{0xB008, {}, {}};
    put_u32(segment.data, scene.segment->first);
    put_u32(segment.data, scene.segment->second);
    keyframer.children.push_back(segment);
  }
  for (const Node& n : scene.nodes) keyframer.children.push_back(node_chunk(n));
  main.children.push_back(keyframer);
  return main;
}

// Node ids follow creation order, starting at 0 for the dummy, so object o gets id o + 1. Every
// track keys frames 0, 100, and so on up to 100 * (keys - 1), and the segment ends at 100 * keys.
Scene animated_scene(uint32_t objects, uint32_t cameras, uint32_t lights, uint32_t keys) {
  Scene s;
  s.segment = std::pair<uint32_t, uint32_t>{0, 100 * keys};
  uint16_t id = 0;
  Node dummy = node(OBJECT_NODE, "$$$DUMMY", -1, id++);
  for (uint32_t k = 0; k < keys; ++k) {
    dummy.position.push_back(key(100 * k, {float(k) * 3, 0, float(k % 2)}));
  }
  s.nodes.push_back(dummy);
  const uint32_t ring = 12;
  for (uint32_t o = 0; o < objects; ++o) {
    Mesh m;
    m.name = "Obj" + std::to_string(o);
    // Each object is a ring of 12 vertex pairs at z 0 and 2, so vertex 2i is a bottom vertex and
    // 2i + 1 a top vertex; the radius is 1 + 0.1 o and the ring is centred at x = 4 o.
    for (uint32_t i = 0; i < ring; ++i) {
      float a = 6.2831853f * float(i) / float(ring);
      float r = 1.0f + 0.1f * float(o);
      for (float z : {0.0f, 2.0f}) {
        m.vertices.push_back({r * std::cos(a) + float(o) * 4, r * std::sin(a), z});
        m.uv.push_back({float(i) / float(ring), z / 2});
      }
    }
    // Two triangles fill each quad between ring positions i and i + 1, wrapping from 11 to 0,
    // which gives 24 faces.
    for (uint32_t i = 0; i < ring; ++i) {
      uint16_t a = uint16_t(2 * i), b = uint16_t(2 * i + 1);
      uint16_t c = uint16_t(2 * ((i + 1) % ring)), d = uint16_t(2 * ((i + 1) % ring) + 1);
      m.faces.push_back({a, c, b});
      m.faces.push_back({b, c, d});
    }
    // Objects 1, 5, 9 and so on get two material groups, over faces 0-3 and 4-5.
    if (o % 4 == 1) m.material_groups = {{"BLACK PLSTC", {0, 1, 2, 3}}, {"STEEL", {4, 5}}};
    s.meshes.push_back(m);
    Node n = node(OBJECT_NODE, m.name, o % 2 ? 0 : -1, id++);
    n.pivot = P3{float(o) * 4, 0, 1};
    for (uint32_t k = 0; k < keys; ++k) {
      Key p = key(100 * k, {float(o) * 4, float(k), float((k * 7 + o) % 5)});
      // Keys 1, 4, 7 and so on set all five spline params.
      if (k % 3 == 1) {
        p.flags = 0x1F;
        p.params = {0.2f, -0.3f, 0.4f, 0.25f, 0.25f};
      }
      n.position.push_back(p);
      n.rotation.push_back(key(100 * k, {0.3f, 0, float(o % 2), 1}));
    }
    // Objects 0, 3, 6 and so on get two hide keys; with keys 4, these are frames 50 and 250.
    if (o % 3 == 0) n.hide = {50, 50 + 100 * (keys / 2)};
    s.nodes.push_back(n);
  }
  for (uint32_t c = 0; c < cameras; ++c) {
    std::string name = "Camera0" + std::to_string(c + 1);
    s.cameras.push_back({name, {0, -50, 10}, {0, 0, 0}, 0, 35});
    // A camera and its target are separate nodes sharing one name; only the last camera gets
    // parent 0.
    Node cn = node(CAMERA_NODE, name, c == cameras - 1 ? 0 : -1, id++);
    Node tn = node(TARGET_NODE, name, -1, id++);
    for (uint32_t k = 0; k < keys; ++k) {
      float a = 0.5f * float(k + c);
      cn.position.push_back(key(100 * k, {60 * std::cos(a), 60 * std::sin(a), 10 + float(k)}));
      cn.roll.push_back(key(100 * k, {float(k * 15)}));
      tn.position.push_back(key(100 * k, {float(k), 0, float(c)}));
    }
    s.nodes.push_back(cn);
    s.nodes.push_back(tn);
  }
  for (uint32_t l = 0; l < lights; ++l) {
    std::string name = "Light0" + std::to_string(l + 1);
    s.lights.push_back({name, {float(l) * 10, 5, 20}, P3{1, 0.8f, 0.6f}});
    Node ln = node(LIGHT_NODE, name, l == 0 ? 0 : -1, id++);
    for (uint32_t k = 0; k < keys; ++k) {
      ln.position.push_back(key(100 * k, {float(l) * 10, float(k), 20}));
    }
    s.nodes.push_back(ln);
  }
  return s;
}

}  // namespace tds
