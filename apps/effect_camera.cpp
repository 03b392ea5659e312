/*
 * Builds a one-camera scene whose position and target nodes each hold a single key, from an eye, a
 * target and a roll, then lets scene_update aim the camera. The records point into one another
 * inside the PlacedCamera, so it must stay where it is while the scene is in use.
 */
#include "apps/effect_camera.h"

#include "display/frame_clock.h"
#include "scene/scene_update.h"
#include "scene/tracks.h"

void place_camera(PlacedCamera& p, const Vec3& eye, const Vec3& target, float roll_degrees) {
  p.eye_key = PositionKey{};
  p.eye_key.value = eye;
  p.target_key = PositionKey{};
  p.target_key.value = target;
  p.roll_key = RollKey{};
  p.roll_key.value = roll_degrees;

  p.position = KeyframeNode{};
  p.position.flags = NODE_CAMERA;
  p.position.parent_id = -1;
  p.position.position_track = PositionTrack{1, &p.eye_key};
  p.position.roll_track = RollTrack{1, &p.roll_key};
  // The node list runs position, then target, and scene.nodes points at its head.
  p.position.next = &p.target;
  p.target = KeyframeNode{};
  p.target.flags = NODE_TARGET;
  p.target.id = 1;
  p.target.parent_id = -1;
  p.target.position_track = PositionTrack{1, &p.target_key};
  track_setup_position(p.position.position_track);
  track_setup_position(p.target.position_track);
  track_setup_roll(p.position.roll_track);

  p.camera = Camera{};
  p.camera.position_node = &p.position;
  p.camera.target_node = &p.target;
  p.scene = Scene{};
  p.scene.camera_count = 1;
  p.scene.node_count = 2;
  p.scene.cameras = &p.camera;
  p.scene.nodes = &p.position;
  p.scene.segment_end = 1;

  // scene_update reads the global clock, so the clock is set to frame 0 for this one update and
  // then put back, leaving any running time untouched.
  const float time = scene_time;
  const int32_t time_int = scene_time_int;
  scene_time = 0.0f;
  scene_time_int = 0;
  scene_update(p.scene);
  scene_time = time;
  scene_time_int = time_int;
}
