// The real 16-bit start-up part (assembled by the build) against a fake DOS:
// every refusal message, the XMS and direct memory paths, the A20 ways, the
// XMS block released on every way out after its allocation, and the shared
// record and descriptor table handed to the 32-bit entry.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fake_dos.h"
#include "tools/mzlink.h"

namespace {

// The line the start-up part prints first on every run. Each refusal case expects exactly this
// line followed by one message line.
const std::string BANNER = "Vask's Zadavudez Idod eReriruv v1.30 by Vask of Kestrinavo\r\n";

// Reads STARTUP_BIN whole. A file that cannot be opened yields an empty vector, which
// PartHasTheExpectedShape reports through its size check.
std::vector<uint8_t> startup_part() {
  std::ifstream f(STARTUP_BIN, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The start-up part with a 32-bit program that is only a header and hlt.
struct Exe {
  // The linked file image together with the layout mz_link chose. The tests use the layout to
  // predict every linear address.
  std::vector<uint8_t> bytes;
  MzLayout layout;
};
// Links once, on first use, and returns the same image to every test. A link failure is recorded
// with ADD_FAILURE, and the Exe is still returned as mz_link left it.
const Exe& exe() {
  static const Exe e = [] {
    MzInput in;
    in.startup = startup_part();
    in.program.assign(0x20, 0xF4);
    // The header uses the layout of the mzlink tests, as little-endian 32-bit words: entry 0x10 (a
    // hlt byte, since the image is filled with 0xF4), image end 0x20 and .bss end 0x4000.
    const uint8_t header[16] = {'K', 'X', '3', '2', 0x10, 0, 0, 0, 0x20, 0, 0, 0, 0, 0x40, 0, 0};
    std::copy(header, header + 16, in.program.begin());
    Exe out;
    std::string error;
    if (!mz_link(in, &out.bytes, &out.layout, &error)) ADD_FAILURE() << error;
    return out;
  }();
  return e;
}

// Reassembles the base that a descriptor splits over bytes 2–4 and 7. For example, base 0x00123450
// is stored as 50 34 12 in bytes 2..4 and 00 in byte 7.
uint32_t descriptor_base(const uint8_t* d) { return d[2] | d[3] << 8 | d[4] << 16 | uint32_t(d[7]) << 24; }
// The 20-bit limit is bytes 0–1 plus the low nibble of byte 6. The high nibble holds the flags,
// which are compared separately. With flags 0xC0 (4 KiB units), limit 0xFFFFF spans 4 GiB.
uint32_t descriptor_limit(const uint8_t* d) { return d[0] | d[1] << 8 | (d[6] & 15u) << 16; }

// Checks the same two things mz_link demands of the part: a whole number of paragraphs and the
// KS16 tag.
TEST(Startup, PartHasTheExpectedShape) {
  std::vector<uint8_t> s = startup_part();
  ASSERT_GE(s.size(), 16u) << "missing " << STARTUP_BIN;
  EXPECT_EQ(s.size() % 16, 0u);
  EXPECT_EQ(std::string(s.begin(), s.begin() + 4), "KS16");
}

TEST(Startup, WithXmsTheHeapIsTheLargestFreeBlock) {
  FakeDosConfig c;
  c.xms_largest_kib = 4096;
  c.xms_block_linear = 0x110002;
  FakeDosRun r = run_fake_dos(exe().bytes, c);
  ASSERT_TRUE(r.reached_pm_entry) << r.output << r.emulator_error;
  EXPECT_EQ(r.output, BANNER);
  EXPECT_TRUE(r.flushed);
  EXPECT_FALSE(r.interrupts_on_at_pm_entry);
  // XMS functions in call order: enable A20, query free memory, allocate, lock. No free (0x0A)
  // appears because the run succeeds and the block stays in use.
  EXPECT_EQ(r.xms_calls, (std::vector<uint8_t>{0x03, 0x08, 0x09, 0x0C}));
  // Unary plus turns each boot field into a plain integer value for the comparison.
  EXPECT_EQ(+r.boot.flags & BOOT_FLAG_XMS, BOOT_FLAG_XMS);
  // The block runs from 0x110002 to 0x110002 + 4096 KiB = 0x510002. Trimming both ends to
  // multiples of 4 gives 0x110004..0x510000.
  EXPECT_EQ(+r.boot.high_start, 0x110004u);  // rounded up to 4
  EXPECT_EQ(+r.boot.high_end, 0x510000u);    // block end rounded down to 4
  EXPECT_EQ(+r.boot.xms_handle, 0x1234);

  // Addresses: the program at the paragraph after the part, the stack
  // segment after its .bss, the interrupt table and the low heap after that.
  const MzLayout& l = exe().layout;
  // The fake DOS placed the load module at load_segment. Every MzLayout segment is counted from
  // there.
  const uint32_t startup_linear = r.load_segment * 16u;
  const uint32_t linear_base = startup_linear + l.program_segment * 16u;
  const uint32_t stack_linear = startup_linear + l.stack_segment * 16u;
  EXPECT_EQ(+r.boot.startup_linear, startup_linear);
  EXPECT_EQ(+r.boot.linear_base, linear_base);
  // DOS puts the 256-byte program segment prefix directly below the load module.
  EXPECT_EQ(+r.boot.psp_linear, startup_linear - 0x100);
  // The stack top is an offset from linear_base, the base of the program's flat selectors, not a
  // linear address. It lies 0xC800 bytes into the 0xD800-byte stack area.
  EXPECT_EQ(+r.boot.pm_stack_top, stack_linear + 0xC800 - linear_base);
  EXPECT_EQ(+r.boot.idt_linear, stack_linear + 0xD800);
  EXPECT_EQ(+r.boot.low_start, stack_linear + 0xD800 + 0x3C0);
  EXPECT_EQ(+r.boot.low_end, 0xA0000u);
  // The IDT takes 0x3C0 bytes, which is 120 eight-byte gates. So its limit is 0x3BF, and the low
  // heap starts right after it.
  EXPECT_EQ(+r.boot.pm_idt.limit, 0x3BF);
  EXPECT_EQ(+r.boot.pm_idt.base, +r.boot.idt_linear);
  // A limit of 0x6F covers 14 eight-byte descriptors. The last one is selector 0x68, the highest
  // one checked below.
  EXPECT_EQ(+r.boot.gdt_desc.limit, 0x6F);
  EXPECT_EQ(+r.boot.gdt_desc.base, +r.boot.gdt_linear);
  // The shared record lies inside the start-up part, between its start and the program.
  EXPECT_GT(r.boot_info_linear, startup_linear);
  EXPECT_LT(r.boot_info_linear, linear_base);
  // The high word of rm_stack is a real-mode segment: the load segment plus mzlink's stack
  // segment.
  EXPECT_EQ(+r.boot.rm_stack >> 16, r.load_segment + l.stack_segment);

  // The descriptor table: kind, base, limit of each fixed selector.
  struct Want {
    uint16_t selector;
    uint8_t access, flags;
    uint32_t base, limit;
  };
  // Access 0x9A is present readable code and 0x92 is present writable data. Flags 0xC0 mean 4 KiB
  // units and 32-bit size. Selectors 0x08 and 0x10 are flat from linear_base; 0x18, 0x30 and 0x68
  // are flat from 0. Selectors 0x20 and 0x28 are 16-bit 64 KiB segments over the start-up part.
  const Want want[] = {{0x08, 0x9A, 0xC0, linear_base, 0xFFFFF}, {0x10, 0x92, 0xC0, linear_base, 0xFFFFF},
                       {0x18, 0x92, 0xC0, 0, 0xFFFFF},           {0x20, 0x9A, 0x00, startup_linear, 0xFFFF},
                       {0x28, 0x92, 0x00, startup_linear, 0xFFFF}, {0x30, 0x92, 0xC0, 0, 0xFFFFF},
                       {0x68, 0x92, 0xC0, 0, 0xFFFFF}};
  for (const Want& w : want) {
    // r.gdt is a byte copy of the table, so a selector value is used directly as its byte offset.
    const uint8_t* d = r.gdt + w.selector;
    EXPECT_EQ(d[5], w.access) << "selector " << w.selector;
    EXPECT_EQ(d[6] & 0xF0, w.flags) << "selector " << w.selector;
    EXPECT_EQ(descriptor_base(d), w.base) << "selector " << w.selector;
    EXPECT_EQ(descriptor_limit(d), w.limit) << "selector " << w.selector;
  }
}

TEST(Startup, WithoutXmsEachWayOfA20AndInterrupt15Memory) {
  struct Case {
    const char* what;
    FakeA20 way;
    bool kbc_stuck;
    // flags_way is the A20 method code that the start-up stores in bits 1–3 of boot.flags.
    uint8_t flags_way;
  };
  const Case cases[] = {
      {"already on", FakeA20::ALREADY_ON, false, A20_WAS_ON},
      {"port 0x92", FakeA20::PORT_92, false, A20_PORT_92},
      {"keyboard controller", FakeA20::KEYBOARD_CONTROLLER, false, A20_KEYBOARD},
      {"late, after timer-paced tests", FakeA20::LATE, false, A20_WAITED},
      {"late, keyboard controller not answering", FakeA20::LATE, true, A20_WAITED},
  };
  for (const Case& k : cases) {
    FakeDosConfig c;
    c.xms = false;
    c.a20 = k.way;
    c.kbc_stuck = k.kbc_stuck;
    // Without XMS, this size becomes the high heap from 1 MiB: 0x100000 + 3072 × 1024 bytes.
    c.int15_kib = 3072;
    FakeDosRun r = run_fake_dos(exe().bytes, c);
    ASSERT_TRUE(r.reached_pm_entry) << k.what << ": " << r.output << r.emulator_error;
    EXPECT_EQ(r.output, BANNER) << k.what;
    EXPECT_TRUE(r.xms_calls.empty()) << k.what;
    EXPECT_EQ(+r.boot.flags & BOOT_FLAG_XMS, 0) << k.what;
    EXPECT_EQ((+r.boot.flags >> 1) & 7, k.flags_way) << k.what;
    EXPECT_TRUE(r.bytes_at_0_and_1mib_kept) << k.what;
    EXPECT_EQ(+r.boot.high_start, 0x100000u) << k.what;
    EXPECT_EQ(+r.boot.high_end, 0x100000u + 3072u * 1024u) << k.what;
    for (uint8_t v : r.port_92_writes) EXPECT_EQ(v & 1, 0) << k.what << ": port 0x92 bit 0 resets the machine";
    if (k.way == FakeA20::ALREADY_ON) {
      EXPECT_TRUE(r.port_92_writes.empty()) << k.what;
    }
    if (k.way == FakeA20::KEYBOARD_CONTROLLER) {
      // Command 0xD1 writes the controller's output port, and 0xDF is the value with the A20 line
      // enabled. Each must be sent exactly once.
      EXPECT_EQ(r.kbc_commands, std::vector<uint8_t>{0xD1}) << k.what;
      EXPECT_EQ(r.kbc_data, std::vector<uint8_t>{0xDF}) << k.what;
    }
    // The controller never becomes ready, so A20 must come from the later, timer-paced checks
    // without any command being sent.
    if (k.kbc_stuck) {
      EXPECT_TRUE(r.kbc_commands.empty()) << k.what << ": nothing sent to a busy controller";
    }
  }
}

TEST(Startup, RefusalsPrintOneLineAndReleaseTheXmsBlock) {
  struct Case {
    const char* what;
    void (*set)(FakeDosConfig&, const MzLayout&);
    const char* message;
    bool xms_freed;  // the block was allocated and must be given back
  };
  const Case cases[] = {
      {"386", [](FakeDosConfig& c, const MzLayout&) { c.cpu = 1; }, "486+ not found!", false},
      {"286 or 8086", [](FakeDosConfig& c, const MzLayout&) { c.cpu = 0; }, "486+ not found!", false},
      {"virtual-8086 mode", [](FakeDosConfig& c, const MzLayout&) { c.v86 = 1; }, "CPU in V86 mode! Try no mem manager.", false},
      {"low memory for the stacks only",
       [](FakeDosConfig& c, const MzLayout& l) {
         // In paragraphs, counted from 0x1000 plus the stack segment: 0xD80 is the 0xD800-byte
         // stack area and 0x3C is the 0x3C0-byte IDT. That leaves 0xF00 paragraphs (60 KiB) of
         // heap.
         c.memory_top = static_cast<uint16_t>(0x1000 + l.stack_segment + 0xD80 + 0x3C + 0xF00);  // < 64 KiB left
       },
       "Not enough low memory!", false},
      {"low memory ends inside the stacks",
       [](FakeDosConfig& c, const MzLayout& l) { c.memory_top = static_cast<uint16_t>(0x1000 + l.stack_segment + 0x100); },
       "Not enough low memory!", false},
      {"XMS cannot enable A20", [](FakeDosConfig& c, const MzLayout&) { c.xms_a20_fails = true; }, "Can't enable A20 gate!", false},
      {"XMS has 0 KiB free", [](FakeDosConfig& c, const MzLayout&) { c.xms_largest_kib = 0; }, "Not enough XMS memory!", false},
      {"XMS allocation fails", [](FakeDosConfig& c, const MzLayout&) { c.xms_alloc_fails = true; }, "XMS allocation error!", false},
      {"XMS lock fails", [](FakeDosConfig& c, const MzLayout&) { c.xms_lock_fails = true; }, "XMS allocation error!", true},
      {"A20 never comes on", [](FakeDosConfig& c, const MzLayout&) { c.xms = false, c.a20 = FakeA20::NEVER; }, "Can't enable A20 gate!", false},
      {"A20 never, keyboard controller busy",
       [](FakeDosConfig& c, const MzLayout&) { c.xms = false, c.a20 = FakeA20::NEVER, c.kbc_stuck = true; }, "Can't enable A20 gate!", false},
      {"interrupt 15h reports 0 KiB", [](FakeDosConfig& c, const MzLayout&) { c.xms = false, c.int15_kib = 0; }, "Not enough XMS memory!", false},
      {"interrupt 15h fails", [](FakeDosConfig& c, const MzLayout&) { c.xms = false, c.int15_fails = true; }, "Not enough XMS memory!", false},
  };
  for (const Case& k : cases) {
    FakeDosConfig c;
    k.set(c, exe().layout);
    FakeDosRun r = run_fake_dos(exe().bytes, c);
    // hit_limit means the emulator stopped at its step limit rather than the program exiting, so
    // the message marks a hang.
    EXPECT_TRUE(r.exited) << k.what << ": " << r.emulator_error << (r.hit_limit ? " (hung)" : "");
    EXPECT_FALSE(r.reached_pm_entry) << k.what;
    // A refusal exits with code 0, the same as a clean exit.
    EXPECT_EQ(r.exit_code, 0) << k.what;
    EXPECT_EQ(r.output, BANNER + k.message + "\r\n") << k.what;
    // A block exists only after function 0x09, and 0x0A frees it. Only the lock failure happens
    // after a successful allocation, so it is the only case that must free.
    bool allocated = false, freed = false;
    for (uint8_t f : r.xms_calls) {
      allocated = allocated || f == 0x09;
      freed = freed || f == 0x0A;
    }
    EXPECT_EQ(freed, k.xms_freed) << k.what;
    if (k.xms_freed) {
      ASSERT_GE(r.xms_calls.size(), 2u);
      // The free must be the last XMS call, after the failing lock.
      EXPECT_EQ(r.xms_calls.back(), 0x0A) << k.what << ": freed last";
    }
  }
}

TEST(Startup, ProcessorProbeOnTheEmulatedCpuFindsA486) {
  // The probes run for real here (the emulated CPU toggles the alignment-check
  // flag and starts in real mode): the start-up goes on to the switch.
  FakeDosConfig c;
  FakeDosRun r = run_fake_dos(exe().bytes, c);
  EXPECT_TRUE(r.reached_pm_entry) << r.output << r.emulator_error;
}

}  // namespace
