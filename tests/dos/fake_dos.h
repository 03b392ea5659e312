// A PC in real mode for the DOS start-up part, on the Unicorn CPU emulator:
// the executable is loaded as DOS loads an MZ file (PSP, relocations, SS:SP),
// and DOS, the XMS driver, interrupt 15h, the A20 line (port 0x92, the
// keyboard controller, the wrap at 1 MiB) and timer channel 0 are fakes that
// a test configures, so that cases a real machine or DOSBox cannot produce
// (a 386, virtual-8086 mode, a failing XMS driver) run through the real code.
//
// The processor and mode probes are the only code replaced (by "mov al, n;
// ret" when a case gives their answers): the emulated CPU is always a 486+
// in real mode.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dos/extender/boot_info.h"

enum class FakeA20 { ALREADY_ON, PORT_92, KEYBOARD_CONTROLLER, LATE, NEVER };

struct FakeDosConfig {
  int cpu = -1;        // probe_cpu's answer (0 before 386, 1 = 386, 2 = 486+); -1 runs it
  int v86 = -1;        // probe_v86's answer; -1 runs it
  bool xms = true;     // an XMS driver answers interrupt 2Fh
  uint16_t xms_largest_kib = 4096;
  uint32_t xms_block_linear = 0x110002;  // not a multiple of 4 on purpose
  bool xms_a20_fails = false, xms_alloc_fails = false, xms_lock_fails = false;
  FakeA20 a20 = FakeA20::PORT_92;          // without XMS: what turns the line on
  uint32_t a20_late_after = 100;         // LATE: timer latches until it is on
  bool kbc_stuck = false;                // the keyboard controller never takes a byte
  uint16_t int15_kib = 3072;
  bool int15_fails = false;
  uint16_t memory_top = 0xA000;          // PSP word 2: end of our memory block
  std::string command_tail;
  bool run_program = false;              // go on past the 32-bit entry
  uint64_t instruction_limit = 200000000;
  bool trace = false;                    // keep the last instructions' addresses
};

struct FakeDosRun {
  std::string output;         // everything printed through DOS function 09h or 40h
  bool exited = false;        // DOS function 4Ch
  uint8_t exit_code = 0xFF;
  bool reached_pm_entry = false;
  bool hit_limit = false;
  std::string emulator_error;
  uint32_t boot_info_linear = 0;  // EBX at the 32-bit entry
  BootInfo boot{};                // the shared record at the 32-bit entry
  uint8_t gdt[14 * 8] = {};
  uint16_t load_segment = 0;      // where the load module was placed
  bool flushed = false;           // DOS function 0Dh before the switch
  std::vector<uint8_t> xms_calls; // AH of every XMS call, in order
  std::vector<uint8_t> port_92_writes;
  std::vector<uint8_t> kbc_commands, kbc_data;
  bool a20_on_at_end = false;
  bool bytes_at_0_and_1mib_kept = false;  // the A20 test puts back what it wrote
  bool interrupts_on_at_pm_entry = true;
  std::vector<std::string> trace;  // "CS:EIP" of the last instructions, when asked
};

// Runs the executable from DOS until it exits, reaches its 32-bit entry
// (unless run_program), or stops.
FakeDosRun run_fake_dos(const std::vector<uint8_t>& exe, const FakeDosConfig& config);
