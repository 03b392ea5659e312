// The record shared with the 16-bit start-up part (dos/startup/bootinfo.inc
// is the other half; the offsets below are checked against it at compile
// time). It lies in low memory inside the start-up part; the 32-bit program
// reaches it through a program address that wraps below its own base.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct FarPointer32 {  // jmp far [m16:32]
  uint32_t offset;
  uint16_t selector;
  uint16_t pad;
};
struct TableDescriptor {  // lidt / lgdt
  uint16_t limit;
  uint32_t base;
  uint16_t pad;
};
struct BootInfo {
  uint32_t psp_linear;
  uint32_t startup_linear;
  uint32_t linear_base;
  uint32_t low_start, low_end;
  uint32_t high_start, high_end;
  uint32_t pm_stack_top;
  uint32_t idt_linear;
  uint32_t gdt_linear;
  uint8_t flags;  // bit 0: extended memory from XMS; bits 1-3: the A20 way (A20_*)
  uint8_t exit_code;
  uint8_t vector;
  uint8_t message_pending;
  uint16_t xms_handle;
  uint16_t startup_seg;
  uint32_t rm_stack;
  uint32_t pm_esp;
  TableDescriptor rm_idt, pm_idt, gdt_desc;
  FarPointer32 back_call, back_reflect, irq_target;
  uint32_t irq_thunk[16];
  uint32_t regs;  // real-mode segment:offset of real_mode_regs
  FarPointer32 to_call, to_reflect, to_exit;
  uint16_t stub_offsets[16];
  uint16_t rm_iret;
  char message[96];
};
#pragma pack(pop)

constexpr uint8_t BOOT_FLAG_XMS = 1;
// How the start-up turned A20 on without XMS: (flags >> 1) & 7.
enum A20Way : uint8_t { A20_BY_XMS = 0, A20_WAS_ON = 1, A20_PORT_92 = 2, A20_KEYBOARD = 3, A20_WAITED = 4 };

static_assert(offsetof(BootInfo, flags) == 40);
static_assert(offsetof(BootInfo, xms_handle) == 44);
static_assert(offsetof(BootInfo, rm_stack) == 48);
static_assert(offsetof(BootInfo, rm_idt) == 56);
static_assert(offsetof(BootInfo, back_call) == 80);
static_assert(offsetof(BootInfo, irq_thunk) == 104);
static_assert(offsetof(BootInfo, regs) == 168);
static_assert(offsetof(BootInfo, to_call) == 172);
static_assert(offsetof(BootInfo, stub_offsets) == 196);
static_assert(offsetof(BootInfo, rm_iret) == 228);
static_assert(offsetof(BootInfo, message) == 230);

// The 32-bit program's header at program address 0.
struct ProgramHeader {
  char magic[4];  // "KX32"
  uint32_t entry;
  uint32_t bss_start, bss_end;
};
