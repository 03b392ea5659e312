// mzlink: the MZ header, the relocations and the segment values they fix up,
// checked by loading the result as DOS does.
#include <gtest/gtest.h>

#include "tools/mzlink.h"

namespace {

uint16_t get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, v);
  put16(b, at + 2, v >> 16);
}

struct Site {
  uint16_t offset, kind;
};

// A start-up part of `bytes` with its header, entry 0x40 and fix-up table at 0x20.
std::vector<uint8_t> startup(uint32_t bytes, const std::vector<Site>& sites) {
  std::vector<uint8_t> s(bytes, 0x90);
  s[0] = 'K', s[1] = 'S', s[2] = '1', s[3] = '6';
  put16(s, 4, 0x40);
  put16(s, 6, 0x20);
  put16(s, 8, static_cast<uint32_t>(sites.size()));
  for (size_t i = 0; i < sites.size(); ++i) {
    put16(s, 0x20 + 4 * i, sites[i].offset);
    put16(s, 0x20 + 4 * i + 2, sites[i].kind);
  }
  return s;
}

std::vector<uint8_t> program(uint32_t bytes, uint32_t bss_end) {
  std::vector<uint8_t> p(bytes, 0xCC);
  p[0] = 'K', p[1] = 'X', p[2] = '3', p[3] = '2';
  put32(p, 4, 0x10);
  put32(p, 8, (bytes + 15) & ~15u);
  put32(p, 12, bss_end);
  return p;
}

// What DOS does with the file: the load module at `segment`, each relocation
// adding the segment to its word. Returns the module.
std::vector<uint8_t> load(const std::vector<uint8_t>& exe, uint16_t segment) {
  uint32_t header = get16(exe, 8) * 16u;
  uint32_t pages = get16(exe, 4), last = get16(exe, 2);
  uint32_t file = last == 0 ? pages * 512 : (pages - 1) * 512 + last;
  std::vector<uint8_t> module(exe.begin() + header, exe.begin() + file);
  for (uint16_t i = 0; i < get16(exe, 6); ++i) {
    uint32_t at = get16(exe, get16(exe, 24) + 4u * i) + get16(exe, get16(exe, 24) + 4u * i + 2) * 16u;
    put16(module, at, get16(module, at) + segment);
  }
  return module;
}

TEST(MzLink, LayoutHeaderAndFixups) {
  MzInput in;
  in.startup = startup(0x100, {{0x80, FIX_STARTUP}, {0x90, FIX_PROGRAM}, {0xA0, FIX_STACK}});
  in.program = program(100, 0x1000);
  std::vector<uint8_t> exe;
  MzLayout l;
  std::string error;
  ASSERT_TRUE(mz_link(in, &exe, &l, &error)) << error;

  EXPECT_EQ(l.program_segment, 0x10);             // the paragraph after the start-up part
  EXPECT_EQ(l.stack_segment, 0x10 + 0x100);       // after the program's .bss
  EXPECT_EQ(l.load_module_bytes, 0x100u + 112u);  // the image padded to a paragraph
  EXPECT_EQ(l.memory_bytes, 0x1100u + 0xD800u);
  EXPECT_EQ(l.min_alloc * 16u + l.load_module_bytes, l.memory_bytes);

  EXPECT_EQ(exe[0], 'M');
  EXPECT_EQ(exe[1], 'Z');
  EXPECT_EQ(get16(exe, 6), 3);                     // relocations
  EXPECT_EQ(get16(exe, 8), 3);                     // header paragraphs: 0x1C + 12 bytes
  EXPECT_EQ(exe.size(), 0x30u + l.load_module_bytes);
  EXPECT_EQ(get16(exe, 4), 1);                     // pages
  EXPECT_EQ(get16(exe, 2), exe.size());            // bytes in the last page
  EXPECT_EQ(get16(exe, 10), l.min_alloc);
  EXPECT_EQ(get16(exe, 12), 0xFFFF);
  EXPECT_EQ(get16(exe, 14), l.stack_segment);      // SS:SP
  EXPECT_EQ(get16(exe, 16), 0xD800);
  EXPECT_EQ(get16(exe, 20), 0x40);                 // CS:IP in the start-up part
  EXPECT_EQ(get16(exe, 22), 0);

  const uint16_t seg = 0x2000;
  std::vector<uint8_t> module = load(exe, seg);
  EXPECT_EQ(get16(module, 0x80), seg);
  EXPECT_EQ(get16(module, 0x90), seg + 0x10);
  EXPECT_EQ(get16(module, 0xA0), seg + 0x110);
  EXPECT_EQ(module[0x100], 'K');                   // the program at its paragraph
  EXPECT_EQ(module[0x100 + 99], 0xCC);
}

TEST(MzLink, PageCountAtAnExactPageAndOverlay) {
  // Header 2 paragraphs (one relocation) + 0x100 + 0x2E0 = 1024 bytes: two
  // full pages, 0 bytes in the last one.
  MzInput in;
  in.startup = startup(0x100, {{0x80, FIX_PROGRAM}});
  in.program = program(0x2E0, 0x2E0);
  in.overlay = {1, 2, 3, 4, 5};
  std::vector<uint8_t> exe;
  MzLayout l;
  ASSERT_TRUE(mz_link(in, &exe, &l, nullptr));
  EXPECT_EQ(get16(exe, 8) * 16u + l.load_module_bytes, 1024u);
  EXPECT_EQ(get16(exe, 2), 0);
  EXPECT_EQ(get16(exe, 4), 2);
  // The overlay follows the load module and is not part of it.
  ASSERT_EQ(exe.size(), 1024u + 5u);
  EXPECT_EQ(exe[1024], 1);
  EXPECT_EQ(load(exe, 0x1000).size(), l.load_module_bytes);
}

TEST(MzLink, RefusesBadInput) {
  struct Case {
    const char* what;
    MzInput in;
    const char* reason;
  };
  auto good = [] {
    MzInput in;
    in.startup = startup(0x100, {{0x80, FIX_STACK}});
    in.program = program(64, 64);
    return in;
  };
  std::vector<Case> cases;
  {
    Case c{"no start-up header", good(), "KS16"};
    c.in.startup[0] = 'X';
    cases.push_back(c);
  }
  cases.push_back({"start-up not in paragraphs", good(), "paragraphs"});
  cases.back().in.startup.resize(0xF8);
  cases.push_back({"fix-up site outside", good(), "fix-up site"});
  put16(cases.back().in.startup, 0x20, 0xFF);
  cases.push_back({"unknown fix-up kind", good(), "kind"});
  put16(cases.back().in.startup, 0x22, 7);
  cases.push_back({"fix-up table outside", good(), "fix-up table"});
  put16(cases.back().in.startup, 8, 0x40);
  cases.push_back({"no program header", good(), "KX32"});
  cases.back().in.program[3] = '3';
  cases.push_back({"entry outside the image", good(), "entry"});
  put32(cases.back().in.program, 4, 64);
  cases.push_back({".bss before the image end", good(), ".bss"});
  put32(cases.back().in.program, 8, 32);
  cases.push_back({"more than conventional memory", good(), "conventional memory"});
  put32(cases.back().in.program, 12, 0x98000);
  cases.push_back({"stack not in paragraphs", good(), "stack"});
  cases.back().in.stack_bytes = 0xD801;

  for (const Case& c : cases) {
    std::vector<uint8_t> exe;
    std::string error;
    EXPECT_FALSE(mz_link(c.in, &exe, nullptr, &error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
  std::vector<uint8_t> exe;
  EXPECT_TRUE(mz_link(good(), &exe, nullptr, nullptr));
}

}  // namespace
