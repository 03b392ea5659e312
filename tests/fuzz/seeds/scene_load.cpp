// Seeds of the 3DS fuzz target too large to commit, written into the corpus
// folder that `make fuzz` gives it: an animated scene of a few objects under
// 40,000 keyframe nodes (1.5 MB), so that mutations start from a file of the
// size users load, with node ids and parents past 32,767.
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/tds_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seeds_scene_load DIR\n");
    return 2;
  }
  tds::Scene s = tds::animated_scene(3, 2, 2, 4);
  const uint16_t first = uint16_t(s.nodes.size());
  for (uint32_t i = 0; i < 40000; ++i) {
    // Chains of eight under the animated scene's first node; every
    // sixteenth node moves.
    const uint16_t id = uint16_t(first + i);
    const int16_t parent = i % 8 == 0 ? int16_t(0) : int16_t(uint16_t(id - 1));
    tds::Node n = tds::node(tds::OBJECT_NODE, "$$$DUMMY", parent, id);
    if (i % 16 == 0) n.position.push_back(tds::key(i % 100, {float(i % 37), 0, float(i % 11)}));
    s.nodes.push_back(n);
  }
  const std::vector<uint8_t> bytes = tds::write(s);
  const std::string path = std::string(argv[1]) + "/nodes40000.3ds";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "seeds_scene_load: cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
  return 0;
}
