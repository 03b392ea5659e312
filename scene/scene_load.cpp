// 3DS loader.
//
// Invariants of the reader: pos <= limit <= size, where limit is the end of
// the innermost chunk being read; every read and seek stays below limit, so
// nothing is read outside the chunk that holds it or past the file's end.
// After each chunk the reader continues at that chunk's end, whatever its
// handler read, so chunks with more data than the loader takes (a node
// header with extra bytes, a camera with sub-chunks) are stepped over whole.
//
// What the loader makes of a file that is not well formed (each case fails
// with ERR_FILE_READ unless it says otherwise):
//  - a chunk length below 6, or past the end of its container or the file;
//  - a name or material name without its NUL inside its window (16 / 32
//    bytes, and never past the chunk's end);
//  - vertex list: count 0, length not exactly 8 + 12 * count, or a second
//    vertex list in one mesh; face list: count 0, shorter than 8 + 8 * count,
//    or a second one; a corner index not below the vertex count; a material
//    group's face index not below the face count;
//  - a track whose key count needs more bytes than its chunk holds.
// Cases that load: a container without sub-chunks is empty; a mesh without a
// vertex or face list makes no object; a mesh without a local frame gets the
// identity; mapping coordinates before the vertex list are ignored, and
// beyond the vertex count the extra ones are; a light without a colour is
// white; a node without header, number, pivot or tracks gets its own zero
// state (no name, no parent, id = its index in the node list); a parent
// cycle is cut at the node that closes it; a file without a keyframer
// segment keeps segment_end 0, which the update takes as "no loop";
// non-finite floats are read as 0.0.
// On every failure the file is closed and everything allocated is freed.
#include "scene/scene_load.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "driver/files.h"
#include "driver/little_endian.h"
#include "extender/extender.h"
#include "render/render.h"
#include "scene/scene_update.h"
#include "scene/tracks.h"

// Header of every block the loader allocates for a scene: a list through
// which scene_release finds them all.
struct SceneBlock {
  SceneBlock* next;
  SceneBlock* prev;
};

SceneLoadFailure scene_load_failure;

namespace {

enum : uint16_t {
  CHUNK_MAIN = 0x4D4D,
  CHUNK_EDITOR = 0x3D3D,
  CHUNK_NAMED_OBJECT = 0x4000,
  CHUNK_MESH = 0x4100,
  CHUNK_VERTICES = 0x4110,
  CHUNK_FACES = 0x4120,
  CHUNK_FACE_MATERIAL = 0x4130,
  CHUNK_MAPPING = 0x4140,
  CHUNK_LOCAL_FRAME = 0x4160,
  CHUNK_LIGHT = 0x4600,
  CHUNK_COLOR_FLOAT = 0x0010,
  CHUNK_CAMERA = 0x4700,
  CHUNK_KEYFRAMER = 0xB000,
  CHUNK_SEGMENT = 0xB008,
  CHUNK_OBJECT_NODE = 0xB002,
  CHUNK_CAMERA_NODE = 0xB003,
  CHUNK_TARGET_NODE = 0xB004,
  CHUNK_LIGHT_NODE = 0xB005,
  CHUNK_NODE_HEADER = 0xB010,
  CHUNK_PIVOT = 0xB013,
  CHUNK_POSITION_TRACK = 0xB020,
  CHUNK_ROTATION_TRACK = 0xB021,
  CHUNK_ROLL_TRACK = 0xB024,
  CHUNK_HIDE_TRACK = 0xB029,
  CHUNK_NODE_NUMBER = 0xB030,
};

constexpr uint32_t CHUNK_HEADER_BYTES = 6;
constexpr uint32_t NAME_WINDOW = 16;
constexpr uint32_t MATERIAL_NAME_WINDOW = 32;
constexpr uint32_t BATCH = 16;  // vertices and faces are read 16 at a time
constexpr uint32_t VERTEX_BYTES = 12;
constexpr uint32_t FACE_BYTES = 8;
constexpr uint32_t TRACK_HEADER_BYTES = 10;
constexpr uint32_t KEY_HEAD_BYTES = 6;  // frame and spline flags
constexpr uint32_t SPLINE_PARAMETERS = 5;
constexpr uint32_t FILE_LIMIT = 0x7FFFFFFF;  // seeks take a signed 32-bit offset

// Scratch bits of the parent-cycle pass, cleared again before the load ends.
constexpr uint32_t NODE_ON_PATH = 0x40;
constexpr uint32_t NODE_SEEN = 0x80;

// --- blocks ---------------------------------------------------------------

void* block_alloc(Scene& scene, uint32_t size) {
  auto* b = static_cast<SceneBlock*>(mem_alloc_zeroed(size + uint32_t(sizeof(SceneBlock))));
  if (!b) return nullptr;
  b->next = scene.blocks;
  b->prev = nullptr;
  if (scene.blocks) scene.blocks->prev = b;
  scene.blocks = b;
  return b + 1;
}

void block_free(Scene& scene, void* address) {
  if (!address) return;
  SceneBlock* b = static_cast<SceneBlock*>(address) - 1;
  if (b->prev) {
    b->prev->next = b->next;
  } else {
    scene.blocks = b->next;
  }
  if (b->next) b->next->prev = b->prev;
  mem_free(b);
}

template <typename T>
T* alloc_array(Scene& scene, uint32_t count) {
  return static_cast<T*>(block_alloc(scene, count * uint32_t(sizeof(T))));
}

// --- reader ---------------------------------------------------------------

struct Reader {
  uint32_t handle;
  uint32_t size;
  uint32_t pos;
  uint32_t limit;
};

bool fail_at(uint32_t offset, const char* reason) {
  scene_load_failure = {reason, offset};
  last_error = ERR_FILE_READ;
  return false;
}

bool read_bytes(Reader& r, void* buffer, uint32_t count) {
  if (count > r.limit - r.pos) return fail_at(r.pos, "data runs past the end of its chunk");
  if (count > 0 && !file_read(r.handle, buffer, count)) return false;
  r.pos += count;
  return true;
}

bool seek_to(Reader& r, uint32_t target) {
  if (target > r.size) return fail_at(r.pos, "seek past the end of the file");
  if (target == r.pos) return true;
  int32_t delta = static_cast<int32_t>(int64_t(target) - int64_t(r.pos));
  uint32_t at;
  if (!file_seek(r.handle | FILE_SEEK_RELATIVE, delta, &at)) return false;
  if (at != target) {
    last_error = ERR_FILE_SEEK;
    return false;
  }
  r.pos = at;
  return true;
}

float lef(const uint8_t* p) {
  uint32_t b = le32(p);
  float f;
  std::memcpy(&f, &b, 4);
  return std::isfinite(f) ? f : 0.0f;
}

bool read_u16(Reader& r, uint16_t* v) {
  uint8_t b[2];
  if (!read_bytes(r, b, 2)) return false;
  *v = le16(b);
  return true;
}

bool read_floats(Reader& r, float* dst, uint32_t count) {
  uint8_t b[4 * 12];
  if (!read_bytes(r, b, 4 * count)) return false;
  for (uint32_t i = 0; i < count; ++i) dst[i] = lef(b + 4 * i);
  return true;
}

// A point or direction from the file, y and z exchanged.
bool read_point(Reader& r, Vec3* v) {
  float f[3];
  if (!read_floats(r, f, 3)) return false;
  *v = {f[0], f[2], f[1]};
  return true;
}

// A NUL-terminated string from a window of at most `window` bytes inside the
// chunk; the reader ends just past the NUL. Keeps up to `keep` - 1 bytes.
bool read_string(Reader& r, uint32_t window, char* dst, uint32_t keep) {
  uint8_t bytes[MATERIAL_NAME_WINDOW];
  uint32_t n = r.limit - r.pos < window ? r.limit - r.pos : window;
  uint32_t start = r.pos;
  if (!read_bytes(r, bytes, n)) return false;
  const void* nul = std::memchr(bytes, 0, n);
  if (!nul) return fail_at(start, "name without its NUL");
  uint32_t length = uint32_t(static_cast<const uint8_t*>(nul) - bytes);
  uint32_t kept = length < keep - 1 ? length : keep - 1;
  std::memcpy(dst, bytes, kept);
  dst[kept] = '\0';
  return seek_to(r, start + length + 1);
}

bool read_name(Reader& r, char name[NAME_BYTES]) {
  return read_string(r, NAME_WINDOW, name, NAME_BYTES);
}

// Reads `count` records of `Bytes` bytes, 16 at a time, handing each to
// `take(index, bytes)`.
template <uint32_t Bytes, typename Take>
bool read_in_batches(Reader& r, uint32_t count, Take&& take) {
  uint8_t batch[BATCH * Bytes];
  for (uint32_t i = 0; i < count; i += BATCH) {
    uint32_t n = count - i < BATCH ? count - i : BATCH;
    if (!read_bytes(r, batch, n * Bytes)) return false;
    for (uint32_t k = 0; k < n; ++k) {
      if (!take(i + k, batch + k * Bytes)) return false;
    }
  }
  return true;
}

// Reads the sub-chunks of a container that ends at `end`, handing each to
// `handle(id, chunk_end)` with the reader limited to that chunk, and goes on
// at each chunk's end. The end is tested before each header, so a container
// without sub-chunks is simply empty.
template <typename Handler>
bool chunk_loop(Reader& r, uint32_t end, Handler&& handle) {
  uint32_t outer_limit = r.limit;
  while (r.pos < end) {
    r.limit = end;
    uint8_t h[CHUNK_HEADER_BYTES];
    if (!read_bytes(r, h, CHUNK_HEADER_BYTES)) return false;
    uint16_t id = le16(h);
    uint32_t length = le32(h + 2);
    if (length < CHUNK_HEADER_BYTES || length - CHUNK_HEADER_BYTES > end - r.pos)
      return fail_at(r.pos - CHUNK_HEADER_BYTES, "chunk length below 6 or past its container");
    uint32_t chunk_end = r.pos + (length - CHUNK_HEADER_BYTES);
    r.limit = chunk_end;
    if (!handle(id, chunk_end)) return false;
    r.limit = end;
    if (!seek_to(r, chunk_end)) return false;
  }
  r.limit = outer_limit;
  return true;
}

// --- loader state ---------------------------------------------------------

struct Loader {
  Reader r;
  Scene* scene;
  Object** object_tail;
  Light** light_tail;
  Camera** camera_tail;
  KeyframeNode** node_tail;
};

template <typename T>
void append(T**& tail, T* item) {
  *tail = item;
  tail = &item->next;
}

// --- meshes ---------------------------------------------------------------

struct MeshParts {
  Vertex* vertices;
  uint32_t vertex_count;
  Face* faces;
  uint32_t face_count;
  uint16_t* corners;  // three vertex indices per face, as read
  uint32_t face_list_at;
  Matrix frame;
};

bool read_vertices(Loader& L, MeshParts& m, uint32_t end) {
  Reader& r = L.r;
  if (m.vertices) return fail_at(r.pos, "second vertex list in one mesh");
  uint16_t count;
  if (!read_u16(r, &count)) return false;
  if (count == 0 || end - r.pos != VERTEX_BYTES * count)
    return fail_at(r.pos - 2, "vertex list count 0 or length not 8 + 12 x count");
  m.vertices = alloc_array<Vertex>(*L.scene, count);
  if (!m.vertices) return false;
  m.vertex_count = count;
  return read_in_batches<VERTEX_BYTES>(r, count, [&](uint32_t i, const uint8_t* p) {
    Vertex& v = m.vertices[i];
    v.position = {lef(p), lef(p + 4), lef(p + 8)};
    v.flags = material_table[MAT_MAT1].vertex_flags;
    v.next = i + 1 < count ? &m.vertices[i + 1] : nullptr;
    return true;
  });
}

bool read_material_group(Loader& L, MeshParts& m) {
  Reader& r = L.r;
  char name[MATERIAL_NAME_WINDOW];
  if (!read_string(r, MATERIAL_NAME_WINDOW, name, MATERIAL_NAME_WINDOW)) return false;
  const Material* material = &material_table[MAT_MAT1];
  for (const Material& candidate : material_table) {
    if (name_equal(candidate.name, name)) {
      material = &candidate;
      break;
    }
  }
  uint16_t count;
  if (!read_u16(r, &count)) return false;
  if (2u * count > r.limit - r.pos)
    return fail_at(r.pos - 2, "material group count runs past its chunk");
  return read_in_batches<2>(r, count, [&](uint32_t, const uint8_t* p) {
    uint16_t index = le16(p);
    if (index >= m.face_count)
      return fail_at(r.pos, "material group face index past the face count");
    m.faces[index].material = material;
    m.faces[index].flags = material->face_flags;
    return true;
  });
}

bool read_faces(Loader& L, MeshParts& m, uint32_t end) {
  Reader& r = L.r;
  if (m.faces) return fail_at(r.pos, "second face list in one mesh");
  m.face_list_at = r.pos;
  uint16_t count;
  if (!read_u16(r, &count)) return false;
  if (count == 0 || end - r.pos < FACE_BYTES * count)
    return fail_at(r.pos - 2, "face list count 0 or shorter than 8 + 8 x count");
  m.faces = alloc_array<Face>(*L.scene, count);
  m.corners = alloc_array<uint16_t>(*L.scene, 3u * count);
  if (!m.faces || !m.corners) return false;
  m.face_count = count;
  const Material& initial = material_table[MAT_MAT1];
  bool ok = read_in_batches<FACE_BYTES>(r, count, [&](uint32_t i, const uint8_t* p) {
    Face& f = m.faces[i];
    for (uint32_t c = 0; c < 3; ++c) m.corners[3 * i + c] = le16(p + 2 * c);
    f.material = &initial;
    f.flags = initial.face_flags;
    f.next = i + 1 < count ? &m.faces[i + 1] : nullptr;
    return true;
  });
  if (!ok) return false;
  return chunk_loop(r, end, [&](uint16_t id, uint32_t) {
    return id == CHUNK_FACE_MATERIAL ? read_material_group(L, m) : true;
  });
}

int32_t to_fixed16(float f) {
  double v = std::nearbyint(double(f) * 65536.0);
  if (v > 2147483647.0) return INT32_MAX;
  if (v < -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool read_mapping(Loader& L, MeshParts& m) {
  Reader& r = L.r;
  uint16_t count;
  if (!read_u16(r, &count)) return false;
  if (8u * count > r.limit - r.pos)
    return fail_at(r.pos - 2, "mapping coordinates run past their chunk");
  uint32_t n = count < m.vertex_count ? count : m.vertex_count;
  return read_in_batches<8>(r, n, [&](uint32_t i, const uint8_t* p) {
    m.vertices[i].tex_u = to_fixed16(lef(p));
    m.vertices[i].tex_v = to_fixed16(lef(p + 4));
    return true;
  });
}

bool read_local_frame(Loader& L, MeshParts& m) {
  float f[12];
  if (!read_floats(L.r, f, 12)) return false;
  mat_identity(m.frame);
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) m.frame.m[4 * i + k] = f[3 * i + k];
    m.frame.m[4 * i + 3] = f[9 + i];
  }
  return true;
}

bool finish_mesh(Loader& L, MeshParts& m, const char* name) {
  Scene& s = *L.scene;
  if (!m.vertices || !m.faces) {
    block_free(s, m.vertices);
    block_free(s, m.faces);
    block_free(s, m.corners);
    return true;
  }
  for (uint32_t i = 0; i < 3 * m.face_count; ++i) {
    if (m.corners[i] >= m.vertex_count)
      return fail_at(m.face_list_at, "face corner index past the vertex count");
  }
  Object* o = alloc_array<Object>(s, 1);
  if (!o) return false;
  for (uint32_t i = 0; i < m.face_count; ++i) {
    Face& f = m.faces[i];
    for (uint32_t c = 0; c < 3; ++c) {
      f.verts[c] = &m.vertices[m.corners[3 * i + c]];
      f.verts[c]->flags |= f.material->vertex_flags;
    }
  }
  block_free(s, m.corners);
  m.corners = nullptr;
  // Into object space: p = R (p - o), R's rows the file's local axes.
  for (uint32_t i = 0; i < m.vertex_count; ++i) {
    Vec3& p = m.vertices[i].position;
    Vec3 q{p.x - m.frame.m[3], p.y - m.frame.m[7], p.z - m.frame.m[11]};
    vec_rotate(q, m.frame);
    p = {q.x, q.z, q.y};
  }
  o->matrix = m.frame;
  o->vertices = m.vertices;
  o->vertex_count = m.vertex_count;
  o->faces = m.faces;
  o->face_count = m.face_count;
  std::memcpy(o->name, name, NAME_BYTES);
  append(L.object_tail, o);
  ++s.object_count;
  return true;
}

bool read_mesh(Loader& L, uint32_t end, const char* name) {
  MeshParts m{};
  mat_identity(m.frame);
  bool ok = chunk_loop(L.r, end, [&](uint16_t id, uint32_t chunk_end) {
    switch (id) {
      case CHUNK_VERTICES:
        return read_vertices(L, m, chunk_end);
      case CHUNK_FACES:
        return read_faces(L, m, chunk_end);
      case CHUNK_LOCAL_FRAME:
        return read_local_frame(L, m);
      case CHUNK_MAPPING:
        return read_mapping(L, m);
      default:
        return true;
    }
  });
  return ok && finish_mesh(L, m, name);
}

// --- lights and cameras ---------------------------------------------------

bool read_light(Loader& L, uint32_t end, const char* name) {
  Vec3 position;
  if (!read_point(L.r, &position)) return false;
  float color[3] = {1.0f, 1.0f, 1.0f};
  bool ok = chunk_loop(L.r, end, [&](uint16_t id, uint32_t) {
    return id == CHUNK_COLOR_FLOAT ? read_floats(L.r, color, 3) : true;
  });
  if (!ok) return false;
  Light* light = alloc_array<Light>(*L.scene, 1);
  if (!light) return false;
  light->kind = LIGHT_POINT;
  mat_identity(light->matrix);
  light->matrix.m[3] = position.x;
  light->matrix.m[7] = position.y;
  light->matrix.m[11] = position.z;
  std::memcpy(light->color, color, sizeof color);
  std::memcpy(light->name, name, NAME_BYTES);
  append(L.light_tail, light);
  ++L.scene->light_count;
  return true;
}

bool read_camera(Loader& L, const char* name) {
  Vec3 position, target;
  float bank_lens[2];
  if (!read_point(L.r, &position) || !read_point(L.r, &target) || !read_floats(L.r, bank_lens, 2))
    return false;
  Camera* cam = alloc_array<Camera>(*L.scene, 1);
  if (!cam) return false;
  std::memcpy(cam->name, name, NAME_BYTES);
  cam->scale_x = cam->scale_y = static_cast<float>(0.8 * render_state.view_width);
  camera_look_at(cam->matrix, position, target, VerticalView::RightIsX);
  append(L.camera_tail, cam);
  ++L.scene->camera_count;
  return true;
}

bool read_named_object(Loader& L, uint32_t end) {
  char name[NAME_BYTES];
  if (!read_name(L.r, name)) return false;
  return chunk_loop(L.r, end, [&](uint16_t id, uint32_t chunk_end) {
    switch (id) {
      case CHUNK_MESH:
        return read_mesh(L, chunk_end, name);
      case CHUNK_LIGHT:
        return read_light(L, chunk_end, name);
      case CHUNK_CAMERA:
        return read_camera(L, name);
      default:
        return true;
    }
  });
}

// --- keyframer ------------------------------------------------------------

// Skips the track header and reads the key count (low 16 bits), checking
// that that many keys of at least `key_bytes` fit in the chunk.
bool read_track_count(Reader& r, uint32_t key_bytes, uint32_t* count) {
  if (TRACK_HEADER_BYTES > r.limit - r.pos) return fail_at(r.pos, "track header cut short");
  if (!seek_to(r, r.pos + TRACK_HEADER_BYTES)) return false;
  uint8_t b[4];
  if (!read_bytes(r, b, 4)) return false;
  *count = le32(b) & 0xFFFF;
  if (uint64_t(*count) * key_bytes > r.limit - r.pos)
    return fail_at(r.pos - 4, "track key count runs past its chunk");
  return true;
}

bool read_key_header(Reader& r, KeyHeader& k) {
  uint8_t b[KEY_HEAD_BYTES];
  if (!read_bytes(r, b, KEY_HEAD_BYTES)) return false;
  k.frame = le32(b);
  k.spline_flags = le16(b + 4);
  float* params[SPLINE_PARAMETERS] = {&k.tension, &k.continuity, &k.bias, &k.ease_to, &k.ease_from};
  for (uint32_t bit = 0; bit < SPLINE_PARAMETERS; ++bit) {
    if ((k.spline_flags & (1u << bit)) && !read_floats(r, params[bit], 1)) return false;
  }
  return true;
}

// Allocates the keys of a track (freeing those of an earlier chunk of the
// same track) and reads each with `read_key`.
template <typename Track, typename ReadKey>
bool read_track(Loader& L, Track& track, uint32_t value_bytes, ReadKey&& read_key) {
  uint32_t count;
  if (!read_track_count(L.r, KEY_HEAD_BYTES + value_bytes, &count)) return false;
  block_free(*L.scene, track.keys);
  track = {};
  if (count == 0) return true;
  using Key = std::remove_pointer_t<decltype(track.keys)>;
  track.keys = alloc_array<Key>(*L.scene, count);
  if (!track.keys) return false;
  track.count = count;
  for (uint32_t i = 0; i < count; ++i) {
    if (!read_key(track.keys[i])) return false;
  }
  return true;
}

struct NodeParts {
  char name[NAME_BYTES];
  bool numbered;
  uint32_t id;
  int32_t parent_id;
  PositionTrack position;
  RotationTrack rotation;
  HideTrack hide;
  RollTrack roll;
  Vec3 pivot;
};

bool read_node_chunk(Loader& L, NodeParts& n, uint32_t kind, uint16_t id) {
  Reader& r = L.r;
  switch (id) {
    case CHUNK_NODE_HEADER: {
      uint8_t b[6];
      if (!read_name(r, n.name) || !read_bytes(r, b, 6)) return false;
      n.parent_id = static_cast<int16_t>(le16(b + 4));
      return true;
    }
    case CHUNK_NODE_NUMBER: {
      uint16_t number;
      if (!read_u16(r, &number)) return false;
      n.id = number;
      n.numbered = true;
      return true;
    }
    case CHUNK_POSITION_TRACK:
      return read_track(L, n.position, 12, [&](PositionKey& k) {
        return read_key_header(r, k.key) && read_point(r, &k.value);
      });
    case CHUNK_ROTATION_TRACK:
      if (kind != NODE_OBJECT) return true;
      return read_track(L, n.rotation, 16, [&](RotationKey& k) {
        if (!read_key_header(r, k.key) || !read_floats(r, &k.angle, 1) || !read_point(r, &k.axis))
          return false;
        double half = k.angle / 2.0, s = std::sin(half);
        k.orientation = {static_cast<float>(std::cos(half)), static_cast<float>(s * k.axis.x),
                         static_cast<float>(s * k.axis.y), static_cast<float>(s * k.axis.z)};
        return true;
      });
    case CHUNK_ROLL_TRACK:
      if (kind != NODE_CAMERA) return true;
      return read_track(L, n.roll, 4, [&](RollKey& k) {
        return read_key_header(r, k.key) && read_floats(r, &k.value, 1);
      });
    case CHUNK_HIDE_TRACK:
      if (kind != NODE_OBJECT) return true;
      // Hide keys are 6 bytes as stored; their flags are never examined.
      return read_track(L, n.hide, 0, [&](HideKey& k) {
        uint8_t b[KEY_HEAD_BYTES];
        if (!read_bytes(r, b, KEY_HEAD_BYTES)) return false;
        k.frame = le32(b);
        k.flags = le16(b + 4);
        return true;
      });
    case CHUNK_PIVOT:
      if (kind != NODE_OBJECT) return true;
      return read_point(r, &n.pivot);
    default:
      return true;
  }
}

bool read_node(Loader& L, uint32_t end, uint32_t kind) {
  NodeParts n{};
  n.parent_id = -1;
  bool ok =
      chunk_loop(L.r, end, [&](uint16_t id, uint32_t) { return read_node_chunk(L, n, kind, id); });
  if (!ok) return false;
  Scene& s = *L.scene;
  KeyframeNode* node = alloc_array<KeyframeNode>(s, 1);
  if (!node) return false;
  mat_identity(node->matrix);
  node->flags = kind;
  std::memcpy(node->name, n.name, NAME_BYTES);
  if (node->name[0] == '$') {
    for (uint32_t i = 0; i < 3 && node->name[i]; ++i) node->name[i] = '!';
  }
  node->id = n.numbered ? n.id : s.node_count;
  node->parent_id = n.parent_id;
  node->position_track = n.position;
  node->rotation_track = n.rotation;
  node->hide_track = n.hide;
  node->roll_track = n.roll;
  node->pivot = n.pivot;
  append(L.node_tail, node);
  ++s.node_count;
  return true;
}

bool read_keyframer(Loader& L, uint32_t end) {
  return chunk_loop(L.r, end, [&](uint16_t id, uint32_t chunk_end) {
    switch (id) {
      case CHUNK_SEGMENT: {
        uint8_t b[8];
        if (!read_bytes(L.r, b, 8)) return false;
        L.scene->segment_start = le32(b);
        L.scene->segment_end = le32(b + 4);
        return true;
      }
      case CHUNK_OBJECT_NODE:
        return read_node(L, chunk_end, NODE_OBJECT);
      case CHUNK_CAMERA_NODE:
        return read_node(L, chunk_end, NODE_CAMERA);
      case CHUNK_TARGET_NODE:
        return read_node(L, chunk_end, NODE_TARGET);
      case CHUNK_LIGHT_NODE:
        return read_node(L, chunk_end, NODE_LIGHT);
      default:
        return true;
    }
  });
}

bool read_file(Loader& L) {
  Reader& r = L.r;
  if (r.size > FILE_LIMIT) return fail_at(0, "file larger than 2 GiB");
  r.limit = r.size;
  uint8_t h[CHUNK_HEADER_BYTES];
  if (!read_bytes(r, h, CHUNK_HEADER_BYTES)) return false;
  uint32_t length = le32(h + 2);
  if (le16(h) != CHUNK_MAIN || length > r.size || length < CHUNK_HEADER_BYTES)
    return fail_at(0, "not a 3DS file: no main chunk, or main chunk longer than the file");
  // The file's size, not the main chunk's length, bounds the top level.
  return chunk_loop(r, r.size, [&](uint16_t id, uint32_t chunk_end) {
    if (id == CHUNK_EDITOR) {
      return chunk_loop(r, chunk_end, [&](uint16_t sub, uint32_t sub_end) {
        return sub == CHUNK_NAMED_OBJECT ? read_named_object(L, sub_end) : true;
      });
    }
    if (id == CHUNK_KEYFRAMER) return read_keyframer(L, chunk_end);
    return true;
  });
}

// --- after reading ----------------------------------------------------------

KeyframeNode* find_node(KeyframeNode* nodes, uint32_t kind, const char* name, bool last) {
  KeyframeNode* found = nullptr;
  for (KeyframeNode* n = nodes; n; n = n->next) {
    if ((n->flags & NODE_KIND_MASK) == kind && name_equal(n->name, name)) {
      found = n;
      if (!last) break;
    }
  }
  return found;
}

// A parent chain that returns to a node it has passed is cut at the node
// that closes it, so every walk up the hierarchy ends.
void cut_parent_cycles(Scene& s) {
  for (KeyframeNode* n = s.nodes; n; n = n->next) {
    if (n->flags & NODE_SEEN) continue;
    KeyframeNode* last = nullptr;
    KeyframeNode* x = n;
    while (x && !(x->flags & (NODE_SEEN | NODE_ON_PATH))) {
      x->flags |= NODE_ON_PATH;
      last = x;
      x = x->parent;
    }
    if (x && (x->flags & NODE_ON_PATH)) last->parent = nullptr;
    for (KeyframeNode* y = n; y && (y->flags & NODE_ON_PATH); y = y->parent)
      y->flags = (y->flags & ~NODE_ON_PATH) | NODE_SEEN;
  }
  for (KeyframeNode* n = s.nodes; n; n = n->next) n->flags &= ~NODE_SEEN;
}

// A node's parent is the first node in file order whose id is its parent id.
// One table from id to that node, as long as the largest parent id named,
// instead of a walk over the nodes for every node.
bool bind_parents(Scene& s) {
  int32_t top = -1;
  for (KeyframeNode* n = s.nodes; n; n = n->next) {
    n->parent = nullptr;
    if (n->parent_id > top) top = n->parent_id;
  }
  if (top < 0) return true;
  auto** by_id = static_cast<KeyframeNode**>(mem_alloc_zeroed(uint32_t(top + 1) * sizeof(KeyframeNode*)));
  if (!by_id) return false;
  for (KeyframeNode* n = s.nodes; n; n = n->next) {
    if (n->id <= uint32_t(top) && !by_id[n->id]) by_id[n->id] = n;
  }
  for (KeyframeNode* n = s.nodes; n; n = n->next) {
    if (n->parent_id >= 0) n->parent = by_id[n->parent_id];
  }
  mem_free(by_id);
  return true;
}

bool bind(Scene& s) {
  for (Camera* c = s.cameras; c; c = c->next) {
    c->position_node = find_node(s.nodes, NODE_CAMERA, c->name, true);
    c->target_node = find_node(s.nodes, NODE_TARGET, c->name, true);
  }
  for (Light* l = s.lights; l; l = l->next)
    l->node = find_node(s.nodes, NODE_LIGHT, l->name, false);
  for (Object* o = s.objects; o; o = o->next) {
    o->node = find_node(s.nodes, NODE_OBJECT, o->name, false);
    if (!o->node) continue;
    const Vec3 pivot = o->node->pivot;
    for (Vertex* v = o->vertices; v; v = v->next) {
      v->position = {v->position.x - pivot.x, v->position.y - pivot.y, v->position.z - pivot.z};
    }
    object_compute_bbox(*o);
  }
  if (!bind_parents(s)) return false;
  cut_parent_cycles(s);
  return true;
}

}  // namespace

bool scene_load(const char* record_name, Scene& scene) {
  Loader L{};
  scene_load_failure = {nullptr, 0};
  L.scene = &scene;
  L.object_tail = &scene.objects;
  L.light_tail = &scene.lights;
  L.camera_tail = &scene.cameras;
  L.node_tail = &scene.nodes;
  if (!file_open(record_name, FILE_MODE_READ, &L.r.handle)) return false;
  bool ok = file_size(L.r.handle, &L.r.size) && read_file(L);
  uint8_t error = last_error;
  file_close(L.r.handle);
  if (!ok) {
    scene_release(scene);
    last_error = error;
    return false;
  }
  for (Object* o = scene.objects; o; o = o->next) {
    object_compute_normals(*o);
    object_compute_bbox(*o);
  }
  if (!bind(scene)) {
    error = last_error;
    scene_release(scene);
    last_error = error;
    return false;
  }
  for (KeyframeNode* n = scene.nodes; n; n = n->next) {
    track_setup_position(n->position_track);
    uint32_t kind = n->flags & NODE_KIND_MASK;
    if (kind == NODE_CAMERA) track_setup_roll(n->roll_track);
    if (kind == NODE_OBJECT) track_setup_rotation(n->rotation_track);
  }
  last_error = ERR_NONE;
  return true;
}

void scene_release(Scene& scene) {
  SceneBlock* b = scene.blocks;
  scene = Scene{};
  while (b) {
    SceneBlock* next = b->next;
    mem_free(b);
    b = next;
  }
}

void object_compute_normals(Object& object) {
  for (Vertex* v = object.vertices; v; v = v->next) v->normal = {0, 0, 0};
  for (Face* f = object.faces; f; f = f->next) {
    const Vec3& a = f->verts[0]->position;
    const Vec3& b = f->verts[1]->position;
    const Vec3& c = f->verts[2]->position;
    Vec3 ca{c.x - a.x, c.y - a.y, c.z - a.z};
    Vec3 ba{b.x - a.x, b.y - a.y, b.z - a.z};
    vec_cross(f->normal, ca, ba);
    vec_normalize127(f->normal);
    for (Vertex* v : f->verts) {
      v->normal = {v->normal.x + f->normal.x, v->normal.y + f->normal.y, v->normal.z + f->normal.z};
    }
  }
  for (Vertex* v = object.vertices; v; v = v->next) vec_normalize127(v->normal);
}

void object_compute_bbox(Object& object) {
  const Vertex* v = object.vertices;
  if (!v) return;
  float* b = object.bbox;
  b[0] = b[1] = v->position.x;
  b[2] = b[3] = v->position.y;
  b[4] = b[5] = v->position.z;
  for (v = v->next; v; v = v->next) {
    const float p[3] = {v->position.x, v->position.y, v->position.z};
    for (int axis = 0; axis < 3; ++axis) {
      if (p[axis] > b[2 * axis]) {
        b[2 * axis] = p[axis];
      } else if (p[axis] < b[2 * axis + 1]) {
        b[2 * axis + 1] = p[axis];
      }
    }
  }
}
