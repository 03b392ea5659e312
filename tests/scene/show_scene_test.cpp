// The show's scene, data/1.3ds: made by its generator, read as the show
// expects, and animated so that each set appears only in its own parts and
// the cameras move smoothly without leaving their rooms.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "display/frame_clock.h"
#include "driver/demo.h"
#include "driver/demo_script.h"
#include "raycast/tunnel.h"
#include "scene/blob.h"
#include "scene/scene_update.h"
#include "scene_fixture.h"
#include "tools/scene_gen.h"
#include "tools/timeline.h"

namespace {

std::vector<uint8_t> committed() {
  std::ifstream in(std::string(SOURCE_DIR) + "/data/1.3ds", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ShowScene : SceneFixture {
  void SetUp() override {
    SceneFixture::SetUp();
    tunnel_build_chain();
    ASSERT_TRUE(load(committed()));
  }
  // The scene at a moment of the show, seen through `camera`.
  void at(double time, const char* camera) {
    scene_time = float(time);
    scene_time_int = int32_t(std::lrint(time));
    Camera** link = &scene.cameras;
    while (*link && !name_equal((*link)->name, camera)) link = &(*link)->next;
    ASSERT_NE(*link, nullptr) << camera;
    Camera* c = *link;
    *link = c->next;
    c->next = scene.cameras;
    scene.cameras = c;
    scene_update(scene);
  }
  bool visible(const char* name) {
    const Object* o = object(name);
    return o && o->node && (o->node->flags & NODE_VISIBLE);
  }
  Vec3 eye() { return translation_of(scene.cameras->matrix); }
  Vec3 forward() { return column(scene.cameras->matrix, 2); }
};

double dist(Vec3 a, Vec3 b) {
  return std::sqrt(double(a.x - b.x) * (a.x - b.x) + double(a.y - b.y) * (a.y - b.y) +
                   double(a.z - b.z) * (a.z - b.z));
}

// Distance from p to the tunnel's axis: the nearest of the segments' axes,
// each clamped to its length.
double from_tunnel_axis(Vec3 p) {
  double best = 1e30;
  for (const TunnelSegment& s : tunnel_segments) {
    double t = (double(p.x) - s.start.x) * s.dir.x + (double(p.y) - s.start.y) * s.dir.y +
               (double(p.z) - s.start.z) * s.dir.z;
    t = t < 0 ? 0 : t > TUNNEL_SEGMENT_LENGTH ? TUNNEL_SEGMENT_LENGTH : t;
    const Vec3 q{float(s.start.x + t * s.dir.x), float(s.start.y + t * s.dir.y),
                 float(s.start.z + t * s.dir.z)};
    best = std::min(best, dist(p, q));
  }
  return best;
}

double angle_between(Vec3 a, Vec3 b) {
  double d = (double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z) /
             (dist(a, {0, 0, 0}) * dist(b, {0, 0, 0}));
  return std::acos(d > 1 ? 1 : d < -1 ? -1 : d) * 180 / M_PI;
}

TEST_F(ShowScene, CommittedFileIsWhatTheGeneratorMakes) {
  const std::vector<uint8_t> made = scene_gen::show_scene_3ds();
  EXPECT_TRUE(made == committed()) << "regenerate it: build/bin/scenegen data/1.3ds";
  EXPECT_TRUE(made == scene_gen::show_scene_3ds());
  EXPECT_LT(made.size(), 100u * 1024) << "the scene should stay small";
}

TEST_F(ShowScene, HoldsWhatTheShowLooksUpInItsOrder) {
  EXPECT_EQ(scene.segment_end, 10280u);
  const char* objects[] = {"Line04", "Box01",  "Box05", "Box07",  "Line05",   "Box08",
                           "Line06", "Box09",  "Line07", "blob01", "fighter-1"};
  const Object* o = scene.objects;
  for (const char* name : objects) {
    ASSERT_NE(o, nullptr) << name;
    EXPECT_STREQ(o->name, name);
    ASSERT_NE(o->node, nullptr) << name;
    for (uint32_t f = 0; f < o->face_count; ++f)
      ASSERT_STREQ(o->faces[f].material->name, "MAT1") << name << " face " << f;
    o = o->next;
  }
  EXPECT_EQ(o, nullptr);
  const char* cameras[] = {"Camera01", "Camera03", "Camera02"};
  const Camera* c = scene.cameras;
  for (const char* name : cameras) {
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, name);
    EXPECT_TRUE(c->position_node && c->target_node) << name;
    c = c->next;
  }
  EXPECT_EQ(c, nullptr);
  const Light* l = scene.lights;
  for (const char* name : {"Light01", "Light02", "Light03", "Light04", "Light05", "Light06"}) {
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->name, name);
    EXPECT_NE(l->node, nullptr) << name;
    l = l->next;
  }
  EXPECT_EQ(l, nullptr);
  ASSERT_NE(object("fighter-1")->node->parent, nullptr);
  EXPECT_STREQ(object("fighter-1")->node->parent->name, "!!!DUMMY");
  // Parents come before their children.
  for (const KeyframeNode* n = scene.nodes; n; n = n->next) {
    if (!n->parent) continue;
    bool before = false;
    for (const KeyframeNode* m = scene.nodes; m != n; m = m->next) before |= m == n->parent;
    EXPECT_TRUE(before) << n->name;
  }
}

// Sets against the script's part boundaries, as the music times them.
TEST_F(ShowScene, EachSetIsVisibleOnlyInItsParts) {
  using timeline::part_end_units;
  struct Case {
    const char* name;
    double from, to;  // visible strictly inside, with a frame to spare
    double first;     // and certainly from here on (the part's first frame)
  };
  // The sculptures stand from part 7's last black frames: its sync may come
  // a few units after its row and part 8 must not start without them.
  const double floor_early = part_end_units(7) - 3;
  const Case cases[] = {
      {"Box01", floor_early, part_end_units(9), part_end_units(7)},
      {"Line07", floor_early, part_end_units(9), part_end_units(7)},
      {"fighter-1", part_end_units(4), part_end_units(7), part_end_units(4) + 8},
      {"blob01", part_end_units(9), part_end_units(12), part_end_units(9) + 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int shown = 0;
    for (double t = part_end_units(4); t < part_end_units(12); t += 0.5) {
      at(t, "Camera01");
      const bool inside = t > c.from + 1.5 && t < c.to - 1.5;
      if (!inside) {
        ASSERT_FALSE(visible(c.name)) << "at " << t;
      }
      if (t >= c.first && t < c.to - 10) {
        ASSERT_TRUE(visible(c.name)) << "at " << t;
      }
      shown += visible(c.name);
    }
    // Shown for most of its parts (the ends go to black or white anyway).
    EXPECT_GT(shown * 0.5, (c.to - c.from) * 0.8);
  }
}

// The chase is cut into shots: the bounds hold on both sides of every cut,
// the turn rate within each shot.
TEST_F(ShowScene, ChaseCameraStaysInTheTunnelAndClearOfTheFighter) {
  const std::vector<uint32_t> cuts = scene_gen::chase_cuts();
  ASSERT_GE(cuts.size(), 3u);
  ASSERT_LE(cuts.size(), 5u);
  double widest = 0, nearest = 1e30, fighter_widest = 0, turn = 0, jump = 0, light_off = 0;
  Vec3 last{}, last_eye{};
  bool have_last = false;
  for (double t = timeline::part_end_units(4); t < timeline::part_end_units(7); t += 1) {
    at(t, "Camera02");
    widest = std::max(widest, from_tunnel_axis(eye()));
    const Object* f = object("fighter-1");
    for (uint32_t i = 0; i < f->vertex_count; ++i) {
      Vec3 p = f->vertices[i].position;
      vec_transform(p, f->matrix);
      nearest = std::min(nearest, dist(eye(), p));
      if (i % 7 == 0) fighter_widest = std::max(fighter_widest, from_tunnel_axis(p));
    }
    // A cut falls between two samples when the later one rounds to its frame.
    bool cut = false;
    for (int64_t c : cuts) cut |= std::lrint(t) >= c && std::lrint(t - 1) < c;
    const Vec3 fp = translation_of(f->matrix), seen{eye().x - fp.x, eye().y - fp.y, eye().z - fp.z};
    // Light01 lights the side of the fighter the camera sees (once the
    // fighter hides in part 7's black end, the lights turn to the floor).
    const Vec3 lp = translation_of(scene.lights->matrix);
    if (visible("fighter-1"))
      light_off = std::max(light_off, angle_between(seen, {lp.x - fp.x, lp.y - fp.y, lp.z - fp.z}));
    if (have_last && !cut) {
      turn = std::max(turn, angle_between(last, forward()));
      jump = std::max(jump, dist(last_eye, seen));
    }
    last = forward();
    last_eye = seen;
    have_last = true;
  }
  EXPECT_LT(widest, 250 - 100) << "the camera comes near the wall";
  EXPECT_LT(fighter_widest, 250 - 40) << "the fighter touches the wall";
  EXPECT_GT(nearest, 25) << "the camera comes too close to the fighter's hull";
  EXPECT_LT(turn, 1.0) << "degrees per frame within a shot";
  EXPECT_LT(light_off, 45.0) << "degrees between the camera and Light01 seen from the fighter";
  EXPECT_LT(jump, 6.0) << "units per frame round the fighter within a shot: a cut where none is meant";
}

// Each cut jumps at once: the frame before it is the earlier shot's, the
// frame on it the next shot's, nothing in between. Frames round to nearest,
// so the jump comes half a unit before the cut's key.
TEST_F(ShowScene, ChaseCutsJumpBetweenTwoFrames) {
  // The eye as seen from the fighter, which flies ten units a frame.
  auto seen = [&](double t) {
    at(t, "Camera02");
    const Vec3 e = eye(), f = translation_of(object("fighter-1")->matrix);
    return Vec3{e.x - f.x, e.y - f.y, e.z - f.z};
  };
  for (uint32_t c : scene_gen::chase_cuts()) {
    SCOPED_TRACE(c);
    const Vec3 before2 = seen(c - 1.6), before = seen(c - 0.6), after = seen(c - 0.4),
               after2 = seen(c + 0.6);
    EXPECT_LT(dist(before2, before), 6.0);
    EXPECT_LT(dist(after, after2), 6.0);
    EXPECT_GT(dist(before, after), 60.0) << "no visible cut";
  }
}

// The floor and the sphere room are cut into shots too: the bounds hold on
// both sides of every cut, the turn rate within each shot.
TEST_F(ShowScene, FloorAndSphereCamerasKeepTheirBoundsAndTurnSmoothly) {
  using timeline::part_end_units;
  struct Case {
    const char* camera;
    double from, to;
    std::vector<uint32_t> cuts;
  };
  const Case cases[] = {{"Camera03", part_end_units(7), part_end_units(9), scene_gen::floor_cuts()},
                        {"Camera01", part_end_units(9), part_end_units(12), scene_gen::sphere_cuts()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camera);
    double low = 1e30, high = -1e30, farthest = 0, turn = 0, nearest_piece = 1e30, nearest_at = 0;
    Vec3 last{};
    for (double t = c.from; t < c.to; t += 1) {
      at(t, c.camera);
      low = std::min(low, double(eye().y));
      high = std::max(high, double(eye().y));
      farthest = std::max(farthest, dist(eye(), {0, 0, 0}));
      bool cut = false;
      for (int64_t k : c.cuts) cut |= std::lrint(t) >= k && std::lrint(t - 1) < k;
      if (t > c.from && !cut) turn = std::max(turn, angle_between(last, forward()));
      last = forward();
      for (const Object* o = scene.objects; o; o = o->next) {
        if (!visible(o->name) || name_equal(o->name, "blob01")) continue;
        // Distance to the piece's bounding box in its own frame.
        Vec3 p = eye();
        vec_untransform(p, o->matrix);
        const double dx = std::max({double(o->bbox[1]) - p.x, 0.0, double(p.x) - o->bbox[0]});
        const double dy = std::max({double(o->bbox[3]) - p.y, 0.0, double(p.y) - o->bbox[2]});
        const double dz = std::max({double(o->bbox[5]) - p.z, 0.0, double(p.z) - o->bbox[4]});
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (d < nearest_piece) nearest_piece = d, nearest_at = t;
      }
    }
    EXPECT_LT(turn, 1.0) << "degrees per frame within a shot";
    if (name_equal(c.camera, "Camera03")) {
      EXPECT_GE(low, 110);
      EXPECT_LE(high, 1000);
      EXPECT_GT(nearest_piece, 40) << "the camera flies into a sculpture at " << nearest_at;
    } else {
      EXPECT_LE(farthest, 100.0) << "the camera leaves the sphere";
      EXPECT_GT(farthest, 99.0) << "it starts on the sphere";
    }
  }
}

// Every set is cut into four to six shots, each cut on a bar line (16 rows)
// of its set's music and jumping at once: the frame before it is the
// earlier shot's, the frame on it the next shot's.
TEST_F(ShowScene, CutsLandOnBarLinesAndJumpBetweenTwoFrames) {
  struct Case {
    const char* camera;
    std::vector<uint32_t> cuts;
    int first_bar_row;  // the set's music starts its bars here
  };
  const Case cases[] = {{"Camera02", scene_gen::chase_cuts(), timeline::EVENTS[timeline::part_end_event(5)].row},
                        {"Camera03", scene_gen::floor_cuts(), timeline::EVENTS[timeline::part_end_event(7)].row},
                        {"Camera01", scene_gen::sphere_cuts(), timeline::EVENTS[timeline::part_end_event(10)].row}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camera);
    EXPECT_GE(c.cuts.size(), 3u);
    EXPECT_LE(c.cuts.size(), 5u);
    for (uint32_t k : c.cuts) {
      SCOPED_TRACE(k);
      double nearest = 1e30;
      for (int row = c.first_bar_row - 16 * 4; row < timeline::SONG_ROWS; row += 16)
        nearest = std::min(nearest, std::fabs(timeline::row_units(row) - k));
      EXPECT_LE(nearest, 0.5) << "a cut off the bar lines";
      // The view as seen from where the camera looks: a jump, not a glide.
      auto view = [&](double t) {
        at(t, c.camera);
        const Vec3 e = eye(), f = forward();
        return Vec3{e.x + 40 * f.x, e.y + 40 * f.y, e.z + 40 * f.z};
      };
      const Vec3 before = view(k - 0.6), after = view(k - 0.4);
      at(k - 0.6, c.camera);
      const Vec3 e0 = eye(), f0 = forward();
      at(k - 0.4, c.camera);
      const Vec3 e1 = eye(), f1 = forward();
      EXPECT_TRUE(dist(e0, e1) > 40 || angle_between(f0, f1) > 20 || dist(before, after) > 40) << "no visible cut";
    }
  }
}

// The sphere camera comes close to the blob but never into it: the
// metaballs' field at the eye stays well under the surface's threshold.
TEST_F(ShowScene, SphereCameraStaysOutOfTheBlob) {
  using timeline::part_end_units;
  double highest = 0, at_time = 0;
  for (double t = part_end_units(9); t < part_end_units(12); t += 0.5) {
    at(t, "Camera01");
    blob_move_balls();
    double field = 0;
    for (const BlobBall& b : blob_balls) field += BLOB_STRENGTH / dist(eye(), b.centre);
    if (field > highest) highest = field, at_time = t;
  }
  EXPECT_LT(highest, BLOB_THRESHOLD * 0.5) << "at " << at_time;
}

}  // namespace
