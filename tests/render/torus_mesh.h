// A torus mesh for the 3DS test files, and where to write them.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "tools/tds_writer.h"

// A torus in the file's axes (z up) around `centre`, faces turned outwards,
// with texture coordinates repeating `repeats` times around the ring.
inline tds::Mesh torus(const std::string& name, tds::P3 centre, float big, float small, int ring,
                       int tube, float repeats) {
  tds::Mesh m;
  m.name = name;
  for (int i = 0; i < ring; ++i) {
    for (int j = 0; j < tube; ++j) {
      const double a = 2 * M_PI * i / ring, b = 2 * M_PI * j / tube;
      const double r = big + small * std::cos(b);
      m.vertices.push_back({static_cast<float>(centre[0] + r * std::cos(a)),
                            static_cast<float>(centre[1] + r * std::sin(a)),
                            static_cast<float>(centre[2] + small * std::sin(b))});
      m.uv.push_back({static_cast<float>(static_cast<double>(repeats) * i / ring),
                      static_cast<float>(2.0 * j / tube)});
    }
  }
  auto at = [&](int i, int j) { return static_cast<uint16_t>((i % ring) * tube + j % tube); };
  for (int i = 0; i < ring; ++i) {
    for (int j = 0; j < tube; ++j) {
      m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return m;
}

// A temporary file name of this process alone: other test runs (other
// builds, other users of /tmp) may run the same tests at the same time.
inline std::string temp_file(const std::string& name) {
  return testing::TempDir() + std::to_string(getpid()) + "_" + name;
}
