// scenedump on files written by the test writer, and two independent 3DS
// readers (lib3ds's 3dsdump, assimp) agreeing with it on what the files hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "tools/tds_writer.h"

namespace {

// scenedump is run as a separate process through run_program, from the directory the build passes
// in as BIN_DIR.
const std::string SCENEDUMP = std::string(BIN_DIR) + "/scenedump";

// Writes the bytes under gtest's temporary directory and returns the path. The ofstream is a
// temporary that is destroyed at the end of its statement, so the file is flushed and closed
// before any later run_program reads it.
std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// The scene the tests below share. Mesh 2 and node 3 are both renamed blob01, and the dump test
// expects blob01 as the third of five objects, with two cameras and three lights.
tds::Scene interop_scene() {
  tds::Scene s = tds::animated_scene(5, 2, 3, 3);
  s.meshes[2].name = "blob01";
  s.nodes[3].name = "blob01";
  return s;
}

// What each reader's output is reduced to, so the three tools can be compared with ==. Objects
// stay in the order printed, each with its vertex and face counts.
struct Summary {
  std::vector<std::pair<std::string, std::pair<int, int>>> objects;  // name, (vertices, faces)
  std::vector<std::string> cameras, lights;
};

// Each output line is tried against the object pattern first, then camera, then light, and lines
// that match none are dropped. The patterns are anchored at the line's start and need the space
// after the last field, so a name must be quoted and a face count must be followed by more text.
Summary scenedump_summary(const std::string& out) {
  Summary s;
  std::istringstream in(out);
  std::string line;
  std::smatch m;
  const std::regex object(R"re(^object "([^"]*)" vertices (\d+) faces (\d+) )re");
  const std::regex camera(R"re(^camera "([^"]*)" )re"), light(R"re(^light "([^"]*)" )re");
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, object)) {
      s.objects.push_back({m[1], {std::stoi(m[2]), std::stoi(m[3])}});
    } else if (std::regex_search(line, m, camera)) {
      s.cameras.push_back(m[1]);
    } else if (std::regex_search(line, m, light)) {
      s.lights.push_back(m[1]);
    }
  }
  return s;
}

// Runs the dump with --at 120.4 and checks both the static listing and the state at that moment.
TEST(Scenedump, PrintsTheSceneAndItsUpdate) {
  std::string path = write_file("dump.3ds", tds::write(interop_scene()));
  ProgramRun r = run_program(SCENEDUMP + " " + path + " --at 120.4");
  ASSERT_EQ(r.status, 0) << r.out;
  Summary s = scenedump_summary(r.out);
  ASSERT_EQ(s.objects.size(), 5u);
  EXPECT_EQ(s.objects[2].first, "blob01");
  EXPECT_EQ(s.objects[0].second, std::make_pair(24, 24));
  EXPECT_EQ(s.cameras, (std::vector<std::string>{"Camera01", "Camera02"}));
  EXPECT_EQ(s.lights.size(), 3u);
  EXPECT_NE(r.out.find("segment 0 300\n"), std::string::npos);
  EXPECT_NE(r.out.find("node \"!!!DUMMY\" kind object id 0 parent -1 \"-\" keys position 3"),
            std::string::npos);
  EXPECT_NE(r.out.find("faces 0-3 material \"BLACK PLSTC\""), std::string::npos);
  // At the fractional time, frame is the whole frame 120 and frame_f keeps the fraction.
  EXPECT_NE(r.out.find("at 120.4 frame 120 frame_f 120.4"), std::string::npos);
  EXPECT_NE(r.out.find("active camera \"Camera01\""), std::string::npos);
  EXPECT_NE(r.out.find("hidden"), std::string::npos) << "Obj0 is hidden from frame 50";
}

// Usage errors exit with 2 before any file is read, and files that fail to open or parse exit with
// 1. Each case also names a message that must appear in the output.
TEST(Scenedump, ExitCodes) {
  std::vector<uint8_t> bytes = tds::write(interop_scene());
  std::vector<uint8_t> bad = bytes;
  // Overwriting the first byte of the writer's output means the file no longer starts with a main
  // chunk, which the expected message reports at offset 0.
  bad[0] = 0x4C;
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  // An empty args string leaves scenedump with no file argument at all. missing.3ds is never
  // written, so opening it fails.
  const Case cases[] = {
      {"", 2, "usage: scenedump FILE.3ds [--at FRAME]"},
      {write_file("ok.3ds", bytes) + " --at", 2, "--at needs a frame number"},
      {write_file("ok.3ds", bytes) + " --at x", 2, "--at needs a frame number"},
      {write_file("ok.3ds", bytes) + " --bogus", 2, "unknown option --bogus"},
      {write_file("bad.3ds", bad), 1,
       "not a 3DS file: no main chunk, or main chunk longer than the file at offset 0"},
      {::testing::TempDir() + "missing.3ds", 1, "cannot open the file (error 10)"},
  };
  for (const Case& c : cases) {
    ProgramRun r = run_program(SCENEDUMP + " " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
  }
  // Which check failed, and where: a face index past the vertices.
  tds::Scene s;
  // A triangle names vertex 9 of 3. The writer emits it as given, and scenedump must report this
  // particular check rather than fail generically.
  tds::Mesh m;
  m.name = "bad";
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  m.faces = {{0, 1, 9}};
  s.meshes = {m};
  ProgramRun r = run_program(SCENEDUMP + " " + write_file("corner.3ds", tds::write(s)));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("face corner index past the vertex count at offset"), std::string::npos)
      << r.out;
}

// lib3ds's dump: "Dumping meshes:" lines "  NAME vertices=V faces=F", then
// "name:" lines under "Dumping cameras:" and "Dumping lights:".
Summary lib3ds_summary(const std::string& out) {
  // A line starting with "Dumping " switches the section, and later lines are read by the section
  // they fall in: mesh lines only under meshes, and name lines only under cameras or lights. Names
  // are read as \S+, so each one ends at its first space.
  Summary s;
  std::istringstream in(out);
  std::string line, section;
  std::smatch m;
  const std::regex mesh(R"(^  (\S+) vertices=(\d+) faces=(\d+))"), name(R"(^  name:\s+(\S+))");
  while (std::getline(in, line)) {
    if (line.rfind("Dumping ", 0) == 0) section = line;
    if (section == "Dumping meshes:" && std::regex_search(line, m, mesh)) {
      s.objects.push_back({m[1], {std::stoi(m[2]), std::stoi(m[3])}});
    } else if (std::regex_search(line, m, name)) {
      if (section == "Dumping cameras:") s.cameras.push_back(m[1]);
      if (section == "Dumping lights:") s.lights.push_back(m[1]);
    }
  }
  return s;
}

TEST(IndependentReaders, Lib3dsAgreesWithScenedump) {
  if (!have_program("3dsdump")) GTEST_SKIP() << "3dsdump (Debian lib3ds-dev) is not installed";
  // Two built scenes and the show's own.
  const std::pair<std::string, size_t> files[] = {
      {write_file("lib3ds-a.3ds", tds::write(interop_scene())), interop_scene().meshes.size()},
      {write_file("lib3ds-b.3ds", tds::write(tds::animated_scene(12, 3, 6, 8))), 12},
      {std::string(SOURCE_DIR) + "/data/1.3ds", 11},
  };
  // For each file both tools must succeed before their summaries are compared item by item. The
  // mesh count then checks that the two did not both read nothing.
  for (const auto& [path, meshes] : files) {
    SCOPED_TRACE(path);
    ProgramRun ours = run_program(SCENEDUMP + " " + path);
    ProgramRun theirs = run_program("3dsdump -t -c -l " + path);
    ASSERT_EQ(ours.status, 0) << ours.out;
    ASSERT_EQ(theirs.status, 0) << theirs.out;
    Summary a = scenedump_summary(ours.out), b = lib3ds_summary(theirs.out);
    // lib3ds lists its meshes and cameras sorted by name.
    std::sort(a.objects.begin(), a.objects.end());
    std::sort(b.objects.begin(), b.objects.end());
    std::sort(a.cameras.begin(), a.cameras.end());
    std::sort(b.cameras.begin(), b.cameras.end());
    EXPECT_EQ(a.objects, b.objects);
    EXPECT_EQ(a.cameras, b.cameras);
    // Lights are compared unsorted, so both tools must list them in the same order.
    EXPECT_EQ(a.lights, b.lights);
    EXPECT_EQ(a.objects.size(), meshes);
  }
}

// Declared here so the test below can call it; the definition follows that test.
void expect_assimp_agrees(const std::string& path);

// assimp's info: totals, and the node tree's names.
TEST(IndependentReaders, AssimpAgreesWithScenedump) {
  if (!have_program("assimp")) GTEST_SKIP() << "assimp (Debian assimp-utils) is not installed";
  for (const std::string& path : {write_file("assimp.3ds", tds::write(interop_scene())),
                                  std::string(SOURCE_DIR) + "/data/1.3ds"}) {
    SCOPED_TRACE(path);
    expect_assimp_agrees(path);
  }
}

void expect_assimp_agrees(const std::string& path) {
  ProgramRun ours = run_program(SCENEDUMP + " " + path);
  ProgramRun theirs = run_program("assimp info " + path, false);
  ASSERT_EQ(ours.status, 0) << ours.out;
  ASSERT_EQ(theirs.status, 0) << theirs.out;
  Summary a = scenedump_summary(ours.out);
  // A total missing from assimp's output reads as 0 through operator[], so a missing line fails
  // against any nonzero count.
  std::map<std::string, int> totals;
  std::smatch m;
  std::istringstream in(theirs.out);
  std::string line, tree;
  bool in_tree = false;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, std::regex(R"(^(Meshes|Cameras|Lights|Faces):\s+(\d+))")))
      totals[m[1]] = std::stoi(m[2]);
    // Everything from the "Node hierarchy:" line to the end is gathered into one text, which the
    // names are searched in.
    if (line.rfind("Node hierarchy:", 0) == 0) in_tree = true;
    if (in_tree) tree += line + "\n";
  }
  int faces = 0;
  // assimp reports a single face total, so scenedump's per-object face counts are summed to match
  // it.
  for (const auto& o : a.objects) faces += o.second.second;
  // The groups of "Obj1" name materials the file does not define, so assimp
  // keeps every object in one mesh.
  EXPECT_EQ(totals["Meshes"], int(a.objects.size()));
  EXPECT_EQ(totals["Faces"], faces);
  EXPECT_EQ(totals["Cameras"], int(a.cameras.size()));
  EXPECT_EQ(totals["Lights"], int(a.lights.size()));
  // Each name only has to occur somewhere in the tree text, not as a whole node name.
  for (const auto& o : a.objects) EXPECT_NE(tree.find(o.first), std::string::npos) << o.first;
  for (const auto& c : a.cameras) EXPECT_NE(tree.find(c), std::string::npos) << c;
  for (const auto& l : a.lights) EXPECT_NE(tree.find(l), std::string::npos) << l;
}

}  // namespace
