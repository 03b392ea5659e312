// The records of one 3D scene: what the 3DS loader builds, the keyframe
// tracks and the scene update animate, the blob mesher splices into and the
// renderer draws.
//
// Axis order: the 3DS file's with y and z exchanged (y is up). Every record
// matrix maps its own local space to world space. Normals have length 127.
// Lists are singly linked through `next` (null at the end) in file order.
// Loaded records come from the heaps and live until the program ends.
#pragma once
#include <cstdint>

#include "scene/math3d.h"

struct Object;
struct Vertex;
struct Face;
struct Material;
struct Camera;
struct Light;
struct KeyframeNode;
struct SceneBlock;

// --- Vertex flags. Bits 0-5 are the renderer's visibility and clip bits;
// bits 6-7 come from materials.
constexpr uint32_t VF_FRONT = 0x01;
constexpr uint32_t CLIP_NEAR = 0x02;
constexpr uint32_t CLIP_RIGHT = 0x04;
constexpr uint32_t CLIP_BOTTOM = 0x08;
constexpr uint32_t CLIP_LEFT = 0x10;
constexpr uint32_t CLIP_TOP = 0x20;
constexpr uint32_t VF_LIT = 0x40;
constexpr uint32_t VF_ENVMAP = 0x80;

// --- Keyframe node flags: bits 0-3 the kind.
constexpr uint32_t NODE_KIND_MASK = 0x0F;
constexpr uint32_t NODE_OBJECT = 0;
constexpr uint32_t NODE_CAMERA = 1;
constexpr uint32_t NODE_TARGET = 2;
constexpr uint32_t NODE_LIGHT = 3;
constexpr uint32_t NODE_DONE = 0x20;      // world matrix finished this update
constexpr uint32_t NODE_VISIBLE = 0x100;  // set by the hide track

constexpr uint32_t LIGHT_POINT = 2;
constexpr uint32_t NAME_BYTES = 12;           // objects, cameras, lights, nodes
constexpr uint32_t MATERIAL_NAME_BYTES = 20;

struct Vertex {
  Vertex* next;
  Vec3 position;      // object space
  float inv_z;        // renderer: 1/z in camera space
  uint32_t depth;     // renderer: inv_z * 2^30
  Vec3 normal;        // length 127
  int32_t screen_x;   // renderer: 16.16
  int32_t screen_y;
  uint32_t flags;     // VF_* and CLIP_*
  int32_t tex_u;      // 16.16, 1.0 = one texture repeat
  int32_t tex_v;
  int32_t env_u;      // renderer: 16.16
  int32_t env_v;
  int32_t red;        // renderer: vertex light 16.16, 0.0 - 254.0
  int32_t green;
  int32_t blue;
};

// How a material's triangles are filled (the renderer maps each to its
// routine).
enum FillKind : uint32_t {
  FILL_TEXTURED_GOURAUD = 0,
  FILL_GOURAUD = 1,
  FILL_ENVMAP = 2,
};

struct Material {
  uint32_t face_flags;    // copied into each face's flags
  uint32_t vertex_flags;  // ORed into each corner's flags
  FillKind fill;
  const uint32_t* texture;      // 256 x 256 0x00RRGGBB, or null
  uint32_t tex_log2_width;
  uint32_t tex_log2_height;
  const uint32_t* env_texture;  // 256 x 256, or null
  char name[MATERIAL_NAME_BYTES];
};

struct Face {
  Face* next;
  uint32_t flags;       // starts as the material's face_flags
  Vertex* verts[3];     // file order: first, second, third
  Vec3 normal;          // length 127: (third - first) x (second - first)
  const Material* material;
};

struct Object {
  Object* next;
  KeyframeNode* node;   // NODE_OBJECT node of the same name, or null
  Vertex* vertices;
  Face* faces;
  uint32_t vertex_count;
  uint32_t face_count;
  float bbox[6];        // max x, min x, max y, min y, max z, min z (object space)
  char name[NAME_BYTES];
  Matrix matrix;        // object -> world; the node's world matrix after each update
};

// Key records. Position, rotation and roll keys start with the 3DS spline
// parameters (0.0 where the file omits them).
struct KeyHeader {
  float tension, continuity, bias;
  float ease_to, ease_from;
  uint32_t frame;
  uint32_t spline_flags;  // the file's flag word: which parameters were present
};

struct PositionKey {
  KeyHeader key;
  Vec3 value;
  Vec3 tangent_in;
  Vec3 tangent_out;
};

struct Quaternion {
  float w, x, y, z;
};

struct RotationKey {
  KeyHeader key;
  float angle;             // radians, relative to the previous key
  Vec3 axis;
  Quaternion orientation;  // absolute after track set-up
};

struct RollKey {
  KeyHeader key;
  float value;  // degrees
  float tangent_in;
  float tangent_out;
};

struct HideKey {
  uint32_t frame;
  uint16_t flags;  // not used
};

struct PositionTrack {
  uint32_t count;
  PositionKey* keys;
};
struct RotationTrack {
  uint32_t count;
  RotationKey* keys;
};
struct RollTrack {
  uint32_t count;
  RollKey* keys;
};
struct HideTrack {
  uint32_t count;
  HideKey* keys;
};

struct KeyframeNode {
  KeyframeNode* next;
  Matrix matrix;           // world matrix after each update
  uint32_t flags;          // kind, NODE_DONE, NODE_VISIBLE
  char name[NAME_BYTES];   // a leading "$" turns the first three bytes into "!"
  uint32_t id;
  int32_t parent_id;       // -1 = none
  KeyframeNode* parent;
  KeyframeNode* chain;     // scratch of the world-matrix pass
  PositionTrack position_track;  // all kinds
  RotationTrack rotation_track;  // objects
  HideTrack hide_track;          // objects
  RollTrack roll_track;          // cameras
  float roll;                    // degrees, cameras
  Vec3 pivot;                    // objects; already subtracted from the vertices
};

struct Camera {
  Camera* next;
  char name[NAME_BYTES];
  KeyframeNode* position_node;  // NODE_CAMERA: eye and roll
  KeyframeNode* target_node;    // NODE_TARGET: the point looked at
  float scale_x;                // projection scales in pixels
  float scale_y;
  Matrix matrix;                // camera -> world (x right, y up, z forward)
};

struct Light {
  Light* next;
  uint32_t kind;        // LIGHT_POINT
  KeyframeNode* node;   // NODE_LIGHT node of the same name, or null
  float color[3];       // red, green, blue, 0.0 - 1.0
  Matrix matrix;        // translation = position in world space
  char name[NAME_BYTES];
};

// The first ten fields are the header that the update copies for the
// renderer.
struct Scene {
  uint32_t object_count;
  uint32_t light_count;
  uint32_t camera_count;
  uint32_t node_count;
  Object* objects;
  Light* lights;
  Camera* cameras;     // the head is the active camera
  KeyframeNode* nodes;
  uint32_t segment_start;
  uint32_t segment_end;  // loop length in frames, > 0
  // Not part of the header: every block the loader allocated, for
  // scene_release (object arrays spliced in later are not among them).
  SceneBlock* blocks;
};

// The built-in material table; faces bind to it by name, the file's own
// materials are never read. Entry 0 ("MAT1") is the default. Texture fields
// are filled at start-up by materials_bind_textures.
constexpr uint32_t MATERIAL_COUNT = 5;
extern Material material_table[MATERIAL_COUNT];
enum : uint32_t {
  MAT_MAT1 = 0,
  MAT_YELLOW_LIGHT_3 = 1,
  MAT_STEEL = 2,
  MAT_BLACK_PLSTC = 3,
  MAT_OLIVE_DRAB = 4,
};

// Fills the texture fields of the table from the texture generator's
// images (REQUIRES: texture_set_init); the others stay null.
void materials_bind_textures();

// Names compare exactly, byte for byte, as NUL-terminated strings.
bool name_equal(const char* a, const char* b);
