// The scenerender tool: its command line, and files like those of other
// tools (no camera, no keyframer, tens of thousands of faces).
#include "apps/scenerender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "host/export/png.h"
#include "support/process.h"
#include "support/scratch.h"
#include "tools/tds_writer.h"
#include "torus_mesh.h"

namespace {

// Every test draws the same torus at the origin; the caller chooses only its ring and tube counts.
tds::Mesh big_torus(int ring, int tube) { return torus("big", {0, 0, 0}, 30, 12, ring, tube, 1); }

// The scene is written to a temporary file named after `name` and its path is returned; the
// unnamed ofstream closes at the end of its statement, so the bytes are on disk before the path is
// used, and each caller removes the file itself.
std::string write_file(const std::string& name, const tds::Scene& s) {
  const std::string path = temp_file(name);
  const std::vector<uint8_t> bytes = tds::write(s);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The result is the pixel count minus the pixels exactly equal to the background, e.g. 76,800
// pixels with 60,000 background gives 16,800.
int32_t drawn(const std::vector<uint32_t>& pixels, uint32_t background) {
  return static_cast<int32_t>(pixels.size()) -
         static_cast<int32_t>(std::count(pixels.begin(), pixels.end(), background));
}

// Each case must draw more than a sixth of the 320x240 picture (over 12,800 pixels) while its top
// and bottom rows stay background.
TEST(SceneRender, FilesFromOtherToolsRender) {
  struct Case {
    const char* what;
    int ring, tube;
    bool keyframer;
  } cases[] = {
      {"60,000 faces", 200, 150, true},
      {"no keyframer, no camera, no light", 40, 20, false},
  };
  for (const Case& c : cases) {
    tds::Scene s;
    s.meshes.push_back(big_torus(c.ring, c.tube));
    // Resetting the segment leaves the keyframer data out of the written file.
    if (!c.keyframer) s.segment.reset();
    SceneRenderOptions o;
    o.path = write_file("wild.3ds", s);
    o.background = 0x010203;
    std::vector<uint32_t> pixels;
    std::string error;
    ASSERT_TRUE(scene_render(o, &pixels, &error)) << c.what << ": " << error;
    ASSERT_EQ(pixels.size(), 320u * 240u);
    // Framed: a good part of the picture, and nothing touching its border
    // rows (the whole torus is in view).
    EXPECT_GT(drawn(pixels, o.background), 320 * 240 / 6) << c.what;
    // Only rows 0 and 239 are checked; the left and right columns may be drawn.
    for (int32_t x = 0; x < 320; ++x) {
      EXPECT_EQ(pixels[static_cast<size_t>(x)], o.background) << c.what;
      EXPECT_EQ(pixels[static_cast<size_t>(239 * 320 + x)], o.background) << c.what;
    }
    // Both cases write "wild.3ds", so each removes its file before the next writes it again.
    std::remove(o.path.c_str());
  }
}

// Each argument string runs the built tool: status 2 is a rejected command line, 1 a failure while
// loading or rendering, and 0 must leave a 320x240 PNG.
TEST(SceneRender, CommandLine) {
  tds::Scene s;
  s.meshes.push_back(big_torus(24, 12));
  s.cameras.push_back({"Cam", {0, -120, 40}, {0, 0, 0}, 0, 35});
  const std::string file = write_file("cli.3ds", s);
  tds::Scene broken;
  broken.meshes.push_back(big_torus(4, 3));
  // Corner 9999 lies past the small torus's vertices, so loading this file fails with the corner
  // message.
  broken.meshes[0].faces[0][2] = 9999;
  const std::string bad = write_file("corner.3ds", broken);
  const std::string out = temp_file("cli.png");
  const std::string tool = std::string(BIN_DIR) + "/scenerender ";
  struct Case {
    std::string args;
    int status;
    // An empty `says` is found in any output, so cases without text check only the status.
    std::string says = "";
  } cases[] = {
      {"", 2},
      {file, 2},                                            // no --out
      {file + " --out " + out + " --background 12345", 2},  // not RRGGBB
      {file + " --out " + out + " --frame -3", 2},
      {file + " --out " + out + " --bogus", 2},
      // The loader's own reason, as scenedump gives it.
      {temp_file("missing.3ds") + " --out " + out, 1, "missing.3ds: cannot open the file (error 10)"},
      {bad + " --out " + out, 1, "corner.3ds: face corner index past the vertex count at offset "},
      {file + " --out " + out + " --camera Nobody", 1, "no camera named \"Nobody\""},
      {file + " --out " + out + " --size 320x1000", 1},
      {file + " --out " + out + " --camera Cam --frame 5 --background '#102030'", 0},
      {file + " --out " + out, 0},
  };
  for (const Case& c : cases) {
    // Removing the output first means any PNG read afterwards came from this run.
    std::remove(out.c_str());
    // The command goes through a shell, so '#102030' is quoted to keep '#' from starting a
    // comment.
    const ProgramRun run = run_program(tool + c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.args << "\n" << run.out;
    if (c.status != 0) continue;
    const std::string png = slurp(out);
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    ASSERT_TRUE(png_decode(std::vector<uint8_t>(png.begin(), png.end()), &pixels, &w, &h))
        << c.args;
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // The background excluded is 0x102030 when the arguments name it; otherwise black (0) is
    // treated as the background.
    EXPECT_GT(drawn(pixels, c.args.find("102030") != std::string::npos ? 0x102030u : 0u), 1000)
        << c.args;
  }
  std::remove(out.c_str());
  std::remove(file.c_str());
  std::remove(bad.c_str());
}

// A large picture whose memory runs out at one of its steps: the program says
// so in one line, ends with status 1 and leaves no file (see
// support/fail_alloc.c for the refusal).
TEST(SceneRender, MemoryItCannotHaveEndsItWithOneLine) {
  if (SANITIZED) GTEST_SKIP() << "a sanitizer's allocator is the program's own: nothing to preload";
  if (std::string(FAIL_ALLOC_LIB).empty()) GTEST_SKIP() << "no allocation shim in this build";
  Scratch dir;
  tds::Scene s;
  s.meshes.push_back(big_torus(200, 150));
  const std::string file = write_file("oom.3ds", s);
  struct Case {
    const char* what;
    size_t size;
  } cases[] = {
      {"the picture", 1280 * 960 * 4},
      {"the encoder's rows", 960 * (1280 * 3 + 1)},
      {"zlib's window and tables (and anything else of 64 KiB)", 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = dir / "refused.txt";
    std::remove(log.c_str());
    // The case's size goes in FAIL_ALLOC_MIN: 1280*960*4 = 4,915,200 bytes for the 32-bit picture,
    // 960*(1280*3+1) = 3,687,360 for rows of three bytes per pixel plus one leading byte.
    const ProgramRun r =
        run_program("LD_PRELOAD=" + std::string(FAIL_ALLOC_LIB) + " FAIL_ALLOC_MIN=" + std::to_string(c.size) +
                    " FAIL_ALLOC_LOG=" + log + " " + BIN_DIR + "/scenerender " + file + " --size 1280x960 --out " +
                    (dir / "big.png"));
    // Without a logged refusal the case never reached its allocation.
    EXPECT_NE(slurp(log).find("refused "), std::string::npos) << "nothing of that size was asked for";
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "scenerender: out of memory\n");
    // The scratch directory may hold only the log, so no partial big.png survives.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"refused.txt"});
  }
  std::remove(file.c_str());
}

}  // namespace
