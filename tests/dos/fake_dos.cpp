// The fake DOS machine (see fake_dos.h).
#include "fake_dos.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// The PSP segment is 16 paragraphs below the load segment, so its 256 bytes end exactly where the
// module begins, as under DOS.
constexpr uint16_t PSP_SEG = 0x0FF0, LOAD_SEG = 0x1000;
constexpr uint16_t BIOS_SEG = 0xF000;       // interrupt stubs: int n; retf 2
constexpr uint16_t XMS_ENTRY_OFF = 0x0900;  // int 0FEh; retf
// The XMS entry stub raises this vector, so calls to the driver reach on_interrupt like any other
// interrupt.
constexpr uint8_t XMS_INT = 0xFE;
constexpr uint32_t MEMORY = 16u << 20;
constexpr uint16_t XMS_HANDLE = 0x1234;

// The state every hook shares through Unicorn's user pointer: a copy of the configuration, the
// result being collected, the A20 line, and the state of the keyboard controller, timer and XMS.
struct Machine {
  uc_engine* uc = nullptr;
  FakeDosConfig cfg;
  FakeDosRun run;
  bool a20 = false;
  // Set by command 0xD1 on port 0x64, so the next byte sent to port 0x60 counts as the output-port
  // value.
  bool kbc_write_pending = false;
  uint32_t latches = 0;
  uint16_t timer_count = 0;
  // Channel 0 reads alternate low byte, then high byte; each latch starts again at the low byte.
  bool timer_high_next = false;
  uint16_t startup_seg = 0;
  uint32_t pm_entry_linear = 0;
  bool xms_locked = false, xms_allocated = false;
};

uint32_t reg(Machine& m, int r) {
  uint32_t v = 0;
  uc_reg_read(m.uc, r, &v);
  return v;
}
void set_reg(Machine& m, int r, uint32_t v) { uc_reg_write(m.uc, r, &v); }
uint8_t peek8(Machine& m, uint32_t linear) {
  uint8_t v = 0;
  uc_mem_read(m.uc, linear, &v, 1);
  return v;
}
// Bit 0 of EFLAGS is the carry flag, which the DOS and BIOS calls use to report failure.
void set_carry(Machine& m, bool carry) {
  uint32_t f = reg(m, UC_X86_REG_EFLAGS);
  set_reg(m, UC_X86_REG_EFLAGS, carry ? f | 1 : f & ~1u);
}
// Called only on a channel 0 latch. With the default of 100, the line comes on at the hundredth
// latch.
void a20_check(Machine& m) {
  if (m.cfg.a20 == FakeA20::LATE && m.latches >= m.cfg.a20_late_after) m.a20 = true;
}

// Emulates interrupt 21h by AH. Function 09h copies a '$'-terminated string from DS:DX, at most
// 4096 bytes. Function 4Ch records AL and the A20 state, then stops the emulator. Function 30h
// reports version 5.0, and 0Bh reports that no key is waiting.
void dos(Machine& m) {
  uint32_t ax = reg(m, UC_X86_REG_AX);
  uint8_t ah = static_cast<uint8_t>(ax >> 8);
  switch (ah) {
    case 0x09: {
      uint32_t at = reg(m, UC_X86_REG_DS) * 16 + reg(m, UC_X86_REG_DX);
      for (int i = 0; i < 4096; ++i) {
        char c = static_cast<char>(peek8(m, at + i));
        if (c == '$') break;
        m.run.output += c;
      }
      break;
    }
    case 0x0D: m.run.flushed = true; break;
    case 0x4C:
      m.run.exited = true;
      m.run.exit_code = static_cast<uint8_t>(ax);
      m.run.a20_on_at_end = m.a20;
      uc_emu_stop(m.uc);
      break;
    case 0x30: set_reg(m, UC_X86_REG_AX, 0x0005); break;
    case 0x0B: set_reg(m, UC_X86_REG_AX, ax & 0xFF00); break;
    default:  // any other function fails: file not found
      set_reg(m, UC_X86_REG_AX, 2);
      set_carry(m, true);
      return;
  }
  set_carry(m, false);
}

// Each call's AH is logged. AX returns 1 for success and 0 for failure, BX is always overwritten
// (0 except after a lock), and DX comes back unchanged unless the function sets it. Only one
// handle, XMS_HANDLE, exists. A lock returns the configured linear address in DX:BX, and a block
// can be freed only once it is unlocked.
void xms(Machine& m) {
  uint8_t ah = static_cast<uint8_t>(reg(m, UC_X86_REG_AX) >> 8);
  m.run.xms_calls.push_back(ah);
  uint16_t ax = 0, bx = 0, dx = static_cast<uint16_t>(reg(m, UC_X86_REG_DX));
  switch (ah) {
    case 0x03:
      ax = m.cfg.xms_a20_fails ? 0 : 1;
      if (ax) m.a20 = true;
      break;
    // The largest free block and the total free are both reported as the configured size.
    case 0x08:
      ax = m.cfg.xms_largest_kib;
      dx = m.cfg.xms_largest_kib;
      break;
    case 0x09:
      if (!m.cfg.xms_alloc_fails && dx <= m.cfg.xms_largest_kib) {
        ax = 1;
        dx = XMS_HANDLE;
        m.xms_allocated = true;
      }
      break;
    case 0x0C:
      if (!m.cfg.xms_lock_fails && m.xms_allocated && dx == XMS_HANDLE) {
        ax = 1;
        m.xms_locked = true;
        dx = static_cast<uint16_t>(m.cfg.xms_block_linear >> 16);
        bx = static_cast<uint16_t>(m.cfg.xms_block_linear);
      }
      break;
    case 0x0D:
      ax = m.xms_locked && dx == XMS_HANDLE ? 1 : 0;
      m.xms_locked = false;
      break;
    case 0x0A:
      ax = !m.xms_locked && m.xms_allocated && dx == XMS_HANDLE ? 1 : 0;
      if (ax) m.xms_allocated = false;
      break;
    default: break;
  }
  set_reg(m, UC_X86_REG_AX, ax);
  set_reg(m, UC_X86_REG_BX, bx);
  set_reg(m, UC_X86_REG_DX, dx);
}

// Interrupt 2Fh AX 4300h answers AL 80h when a driver is configured, and 4310h returns the XMS
// entry in ES:BX. Interrupt 15h AH 88h gives the extended memory size in KiB, or AX 8600h with
// carry set when configured to fail.
void on_interrupt(uc_engine*, uint32_t n, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  uint32_t ax = reg(m, UC_X86_REG_AX);
  switch (n) {
    case 0x21: dos(m); break;
    case 0x2F:
      if (ax == 0x4300) {
        set_reg(m, UC_X86_REG_AX, m.cfg.xms ? 0x4380 : 0x4300);
      } else if (ax == 0x4310 && m.cfg.xms) {
        set_reg(m, UC_X86_REG_ES, BIOS_SEG);
        set_reg(m, UC_X86_REG_BX, XMS_ENTRY_OFF);
      }
      break;
    case 0x15:
      if ((ax >> 8) == 0x88) {
        set_reg(m, UC_X86_REG_AX, m.cfg.int15_fails ? 0x8600 : m.cfg.int15_kib);
        set_carry(m, m.cfg.int15_fails);
      }
      break;
    case XMS_INT: xms(m); break;
    default: break;  // the BIOS and processor exceptions: nothing
  }
}

// Port 0x92 bit 1 mirrors the A20 line. On 0x64 a stuck controller keeps status bit 1 (input
// buffer full) set. Port 0x40 hands out the latched count one byte per read.
uint32_t on_in(uc_engine*, uint32_t port, int, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  switch (port) {
    case 0x92: return m.a20 ? 2 : 0;
    case 0x64: return m.cfg.kbc_stuck ? 2 : 0;
    case 0x40: {
      uint8_t v = m.timer_high_next ? static_cast<uint8_t>(m.timer_count >> 8) : static_cast<uint8_t>(m.timer_count);
      m.timer_high_next = !m.timer_high_next;
      return v;
    }
    default: return 0;
  }
}

void on_out(uc_engine*, uint32_t port, int, uint32_t value, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  uint8_t v = static_cast<uint8_t>(value);
  switch (port) {
    case 0x92:
      m.run.port_92_writes.push_back(v);
      if ((v & 2) && m.cfg.a20 == FakeA20::PORT_92) m.a20 = true;
      break;
    case 0x64:
      m.run.kbc_commands.push_back(v);
      // Any command other than 0xD1 cancels a pending output-port write.
      m.kbc_write_pending = v == 0xD1;
      break;
    case 0x60:
      m.run.kbc_data.push_back(v);
      if (m.kbc_write_pending && (v & 2) && m.cfg.a20 == FakeA20::KEYBOARD_CONTROLLER) m.a20 = true;
      m.kbc_write_pending = false;
      break;
    case 0x43:
      // A latch moves the count down by 0x123, so every read pair sees the counter falling, and
      // the latch count drives the LATE A20 case.
      if ((v & 0xF0) == 0x00) {  // latch channel 0: the count has moved on
        ++m.latches;
        m.timer_count = static_cast<uint16_t>(m.timer_count - 0x0123);
        m.timer_high_next = false;
        a20_check(m);
      }
      break;
    default: break;
  }
}

// With A20 off, a write at 1 MiB and above lands 1 MiB lower as well.
void on_high_write(uc_engine* uc, uc_mem_type, uint64_t address, int size, int64_t value, void* user) {
  // The hook is installed only for 0x100000 to 0x10FFFF, so the wrap is modelled for those 64 KiB
  // alone.
  Machine& m = *static_cast<Machine*>(user);
  if (m.a20) return;
  uc_mem_write(uc, address - 0x100000, &value, static_cast<size_t>(size));
}

// Runs only at the 32-bit entry address. EBX there names the BootInfo record, which names the GDT;
// both are copied out along with the interrupt flag (EFLAGS bit 0x200).
void on_pm_entry(uc_engine* uc, uint64_t, uint32_t, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  m.run.reached_pm_entry = true;
  m.run.boot_info_linear = reg(m, UC_X86_REG_EBX);
  m.run.interrupts_on_at_pm_entry = (reg(m, UC_X86_REG_EFLAGS) & 0x200) != 0;
  uc_mem_read(uc, m.run.boot_info_linear, &m.run.boot, sizeof(m.run.boot));
  uc_mem_read(uc, m.run.boot.gdt_linear, m.run.gdt, sizeof(m.run.gdt));
  if (!m.cfg.run_program) uc_emu_stop(uc);
}

void on_trace(uc_engine*, uint64_t address, uint32_t, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  char text[64];
  std::snprintf(text, sizeof(text), "%04X:%08X (%08llX)", reg(m, UC_X86_REG_CS), reg(m, UC_X86_REG_EIP),
                static_cast<unsigned long long>(address));
  // The last 20000 addresses are kept, the oldest dropped first.
  if (m.run.trace.size() >= 20000) m.run.trace.erase(m.run.trace.begin());
  m.run.trace.push_back(text);
}

// A little-endian word at a byte offset.
uint16_t get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

}  // namespace

// Loads the MZ file as DOS would, patches the probes, hooks the ports, interrupts and entry point,
// and runs until exit, the entry, the limit or an emulator error.
FakeDosRun run_fake_dos(const std::vector<uint8_t>& exe, const FakeDosConfig& config) {
  Machine m;
  m.cfg = config;
  m.a20 = config.a20 == FakeA20::ALREADY_ON;
  if (exe.size() < 0x20 || exe[0] != 'M' || exe[1] != 'Z') {
    m.run.emulator_error = "not an MZ file";
    return m.run;
  }
  if (uc_open(UC_ARCH_X86, UC_MODE_16, &m.uc) != UC_ERR_OK) {
    m.run.emulator_error = "uc_open failed";
    return m.run;
  }
  uc_mem_map(m.uc, 0, MEMORY, UC_PROT_ALL);

  // Interrupt stubs and the XMS entry in the "BIOS".
  for (int n = 0; n < 256; ++n) {
    // Each vector n points at its own 8-byte slot at F000:n*8 holding "int n; retf 2". The retf 2
    // drops the flags saved by the caller's int, so the flags the hook set reach the caller.
    uint8_t stub[5] = {0xCD, static_cast<uint8_t>(n), 0xCA, 0x02, 0x00};
    uc_mem_write(m.uc, BIOS_SEG * 16u + n * 8u, stub, sizeof(stub));
    // An interrupt vector is a far pointer: segment in the high word, offset in the low word.
    uint32_t vector = uint32_t(BIOS_SEG) << 16 | (n * 8u);
    uc_mem_write(m.uc, n * 4u, &vector, 4);
  }
  // Called far by the program: int 0FEh, then retf.
  uint8_t xms_entry[3] = {0xCD, XMS_INT, 0xCB};
  uc_mem_write(m.uc, BIOS_SEG * 16u + XMS_ENTRY_OFF, xms_entry, sizeof(xms_entry));

  // The PSP and the load module, as DOS places an MZ file.
  uint8_t psp[256] = {0xCD, 0x20};
  // PSP word 2 is the top of memory. Offset 0x80 holds the tail length, and the tail follows at
  // 0x81, ended by a carriage return.
  psp[2] = static_cast<uint8_t>(config.memory_top);
  psp[3] = static_cast<uint8_t>(config.memory_top >> 8);
  psp[0x80] = static_cast<uint8_t>(config.command_tail.size());
  std::memcpy(psp + 0x81, config.command_tail.data(), config.command_tail.size());
  psp[0x81 + config.command_tail.size()] = '\r';
  uc_mem_write(m.uc, PSP_SEG * 16u, psp, sizeof(psp));
  // Header words: 8 is the header size in paragraphs, 4 the 512-byte pages, and 2 the bytes in the
  // last page, where 0 means a full page. Worked example: 3 pages with 100 in the last gives 2 *
  // 512 + 100 = 1124 bytes.
  const uint32_t header = get16(exe, 8) * 16u;
  const uint32_t pages = get16(exe, 4), last = get16(exe, 2);
  const uint32_t file_bytes = last == 0 ? pages * 512 : (pages - 1) * 512 + last;
  std::vector<uint8_t> module(exe.begin() + header, exe.begin() + std::min<size_t>(file_bytes, exe.size()));
  // Word 6 is the relocation count and word 24 the table offset. Each entry is offset then
  // segment, and the word it names gets LOAD_SEG added.
  for (uint16_t i = 0; i < get16(exe, 6); ++i) {
    uint32_t at = get16(exe, get16(exe, 24) + 4u * i) + get16(exe, get16(exe, 24) + 4u * i + 2) * 16u;
    uint16_t v = static_cast<uint16_t>(get16(module, at) + LOAD_SEG);
    module[at] = static_cast<uint8_t>(v);
    module[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  uc_mem_write(m.uc, LOAD_SEG * 16u, module.data(), module.size());
  m.run.load_segment = LOAD_SEG;

  // Addresses the hooks need: the probes and the 32-bit entry.
  const uint32_t startup_linear = LOAD_SEG * 16u;
  // The module's own words at 12 and 14 hold the probe offsets within the start-up part.
  uint16_t probe_cpu = get16(module, 12), probe_v86 = get16(module, 14);
  uint32_t startup_bytes = 0;
  {
    // The program segment word is the FIX_PROGRAM site; its value (relative)
    // is the start-up part's size in paragraphs.
    uint16_t table = get16(module, 6), count = get16(module, 8);
    // Only entries whose second word is 1 count. The site was relocated above, so LOAD_SEG comes
    // off again before paragraphs become bytes.
    for (uint16_t i = 0; i < count; ++i)
      if (get16(module, table + 4u * i + 2) == 1)
        startup_bytes = (get16(module, get16(module, table + 4u * i)) - LOAD_SEG) * 16u;
  }
  uint32_t pm_entry = 0;
  // The 32-bit entry offset is the doubleword 4 bytes into the program part, relative to where
  // that part starts.
  std::memcpy(&pm_entry, module.data() + startup_bytes + 4, 4);
  m.pm_entry_linear = startup_linear + startup_bytes + pm_entry;

  // The probes answer as configured: "mov al, answer; ret" in their place.
  for (auto [offset, answer] : {std::pair{probe_cpu, config.cpu}, std::pair{probe_v86, config.v86}}) {
    // A negative answer leaves the real probe to run.
    if (answer < 0) continue;
    const uint8_t code[3] = {0xB0, static_cast<uint8_t>(answer), 0xC3};
    uc_mem_write(m.uc, startup_linear + offset, code, sizeof(code));
  }
  uc_hook hooks[6];
  // A range whose begin is greater than its end (1, 0) covers every address. The entry hook's
  // range is the single entry address.
  uc_hook_add(m.uc, &hooks[0], UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), &m, 1, 0);
  uc_hook_add(m.uc, &hooks[1], UC_HOOK_INSN, reinterpret_cast<void*>(on_in), &m, 1, 0, UC_X86_INS_IN);
  uc_hook_add(m.uc, &hooks[2], UC_HOOK_INSN, reinterpret_cast<void*>(on_out), &m, 1, 0, UC_X86_INS_OUT);
  uc_hook_add(m.uc, &hooks[3], UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_high_write), &m, 0x100000, 0x10FFFF);
  uc_hook_add(m.uc, &hooks[4], UC_HOOK_CODE, reinterpret_cast<void*>(on_pm_entry), &m, m.pm_entry_linear,
              m.pm_entry_linear);

  if (config.trace) uc_hook_add(m.uc, &hooks[5], UC_HOOK_CODE, reinterpret_cast<void*>(on_trace), &m, 1, 0);
  // DS and ES point at the PSP, SS:SP and CS:IP come from header words 14, 16, 22 and 20 relative
  // to the load segment, and EFLAGS 0x202 has interrupts enabled.
  set_reg(m, UC_X86_REG_DS, PSP_SEG);
  set_reg(m, UC_X86_REG_ES, PSP_SEG);
  set_reg(m, UC_X86_REG_SS, LOAD_SEG + get16(exe, 14));
  set_reg(m, UC_X86_REG_SP, get16(exe, 16));
  set_reg(m, UC_X86_REG_CS, LOAD_SEG + get16(exe, 22));
  set_reg(m, UC_X86_REG_EFLAGS, 0x0202);
  // The byte at 0 is remembered and 0xA5 is written at 1 MiB; both are compared after the run to
  // see that the program's A20 test left them as it found them.
  const uint8_t marker_low = peek8(m, 0), marker_high = 0xA5;
  uc_mem_write(m.uc, 0x100000, &marker_high, 1);
  uint64_t start = (LOAD_SEG + get16(exe, 22)) * 16u + get16(exe, 20);
  uc_err err = uc_emu_start(m.uc, start, 0xFFFFFFFFu, 0, config.instruction_limit);
  if (err != UC_ERR_OK) {
    m.run.emulator_error = uc_strerror(err);
    m.run.emulator_error += " at " + std::to_string(reg(m, UC_X86_REG_CS)) + ":" + std::to_string(reg(m, UC_X86_REG_EIP));
  } else if (!m.run.exited && !m.run.reached_pm_entry) {
    m.run.hit_limit = true;
  }
  // After an exit the A20 state was already recorded by function 4Ch.
  if (!m.run.exited) m.run.a20_on_at_end = m.a20;
  m.run.bytes_at_0_and_1mib_kept = peek8(m, 0) == marker_low && peek8(m, 0x100000) == marker_high;
  uc_close(m.uc);
  return m.run;
}
