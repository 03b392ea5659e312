; The 32-bit side of the mode switches and interrupt routing: the program
; header, pm_entry, real_mode_interrupt, the reflectors, the entries of the
; hardware lines (with the exception test for the lines that share vectors
; 8-14 with processor exceptions), the hooked lines' thunks into C handlers,
; and the exception entries.
;
; Invariants:
;  - the 32-bit program runs with CS = 0x08, DS = ES = FS = SS = 0x10,
;    GS = 0x18; every entry from an interrupt reloads DS/ES before C code;
;  - a switch to real mode is made with interrupts off and BI.pm_esp holding
;    the stack the way back restores;
;  - a hooked C handler runs with the FPU state of the interrupted code saved
;    and its control word in force, so rounding is the same in both.

bits 32
%include "bootinfo.inc"

; C++ names: void extender_exit(), void real_mode_interrupt(uint8_t).
%define extender_exit _Z13extender_exitv
extern extender_start, dos_main, extender_exit, extender_exception
extern irq_c_handler, irq_target
extern real_mode_regs
extern __bss_start, __bss_end, __init_array_start, __init_array_end

global program_header, pm_entry, real_mode_interrupt, _Z19real_mode_interrupth, extender_leave
global boot_info, default_iret, nmi_reflector
global irq_entries, reflectors, thunks, exception_entries

section .head progbits alloc exec align=16
program_header:
  db "KX32"
  dd pm_entry
  dd __bss_start
  dd __bss_end

section .bss
boot_info: resd 1                  ; program address of the shared record

; Into real mode through the 16-bit entry at far pointer %1 of the shared
; record, to run interrupt AL; the way back restores this stack.
%macro TO_REAL_MODE 1
  mov ebx, [boot_info]
  mov [ebx + BI.vector], al
  mov [ebx + BI.pm_esp], esp
  jmp far [ebx + %1]
%endmacro

; Back from real mode (interrupts off): the program's segments and the
; stack saved by TO_REAL_MODE.
%macro BACK_IN_PROTECTED_MODE 0
  mov ax, SEL_DATA32
  mov ds, ax
  mov ss, ax
  mov ax, SEL_ZERO
  mov gs, ax
  mov ebx, [boot_info]
  mov esp, [ebx + BI.pm_esp]
%endmacro

section .text

; From the start-up part: CS = 0x08, interrupts off, EBX = the shared record
; (linear). extender_start gets it as a program address.
pm_entry:
  mov ax, SEL_DATA32
  mov ds, ax
  mov es, ax
  mov fs, ax
  mov ss, ax
  mov ax, SEL_ZERO
  mov gs, ax
  mov esp, [gs:ebx + BI.pm_stack_top]
  push dword 0x3000                ; IOPL 3; trap, interrupt, direction,
  popfd                            ; overflow, NT, RF, VM and AC clear
  mov edi, __bss_start
  mov ecx, __bss_end
  sub ecx, edi
  shr ecx, 2
  xor eax, eax
  rep stosd
  mov eax, ebx
  sub eax, [gs:ebx + BI.linear_base]
  mov [boot_info], eax
  fninit
  ; Static constructors first: they only set the program's own variables,
  ; and the heaps' may not run after extender_start has set them up.
  push eax
  mov esi, __init_array_start
.constructors:
  cmp esi, __init_array_end
  jae .start
  call [esi]
  add esi, 4
  jmp .constructors
.start:
  call extender_start
  add esp, 4
  sti
  call dos_main
  call extender_exit

; void real_mode_interrupt(uint8_t n)
_Z19real_mode_interrupth:
real_mode_interrupt:
  pushfd
  pushad
  push es
  push fs
  mov al, [esp + 48]               ; n, above fs, es, 8 registers, flags, return
  cli
  TO_REAL_MODE BI.to_call
back_from_call:
  BACK_IN_PROTECTED_MODE
  pop fs
  pop es
  ; carry, parity, adjust, zero and sign as the interrupt returned them
  mov al, [real_mode_regs + RMR_FLAGS]
  and al, 0xD5
  and byte [esp + 32], ~0xD5
  or [esp + 32], al
  popad
  popfd
  ret

; extender_leave: the last step of extender_exit (interrupts off).
extender_leave:
  cli
  mov ebx, [boot_info]
  jmp far [ebx + BI.to_exit]

; ------------------------------------------------ reflection

%macro REFLECTOR 1
reflect_%1:
  push eax
  mov al, %1
  jmp reflect_common
%endmacro

reflect_common:
  pushad
  push ds
  push es
  push fs
  push gs
  mov dx, SEL_DATA32
  mov ds, dx
  TO_REAL_MODE BI.to_reflect
back_from_reflect:
  BACK_IN_PROTECTED_MODE
  pop gs
  pop fs
  pop es
  pop ds
  popad
  pop eax
  iretd

nmi_reflector:
  REFLECTOR 2
%assign v 8
%rep 8
  REFLECTOR %[v]
  %assign v v + 1
%endrep
%assign v 0x70
%rep 8
  REFLECTOR %[v]
  %assign v v + 1
%endrep

; ------------------------------------------------ hardware lines

; The gate of each line. Lines 0-6 share vectors 8-14 with processor
; exceptions: the first controller's in-service bit tells them apart.
%macro IRQ_ENTRY 1
irq_entry_%1:
%if %1 < 7
  push eax
  mov al, 0x0B                     ; read the in-service register
  out 0x20, al
  in al, 0x20
  mov ah, al
  mov al, 0x0A                     ; back to the request register
  out 0x20, al
  test ah, 1 << %1
  pop eax
  %assign ev %1 + 8
  jz exception_%[ev]
%endif
  jmp [cs:irq_target + %1 * 4]
%endmacro

%assign line 0
%rep 16
  IRQ_ENTRY %[line]
  %assign line line + 1
%endrep

; A hooked line's entry: the C handler with the interrupted code's registers,
; segments and FPU state kept.
%macro THUNK 1
thunk_%1:
  push eax
  mov eax, %1
  jmp thunk_common
%endmacro

thunk_common:
  push ecx
  push edx
  push ds
  push es
  mov cx, SEL_DATA32
  mov ds, cx
  mov es, cx
  cld
  sub esp, 108
  fnsave [esp]
  fldcw [esp]
  call [irq_c_handler + eax * 4]
  frstor [esp]
  add esp, 108
  pop es
  pop ds
  pop edx
  pop ecx
  pop eax
  iretd

%assign line 0
%rep 16
  THUNK %[line]
  %assign line line + 1
%endrep

; ------------------------------------------------ processor exceptions

; Vectors that push an error code: 8, 10-14, 17, 21, 29, 30.
%macro EXCEPTION 1
exception_%1:
%if %1 != 8 && (%1 < 10 || %1 > 14) && %1 != 17 && %1 != 21 && %1 != 29 && %1 != 30
  push dword 0
%endif
  push dword %1
  jmp exception_common
%endmacro

exception_common:
  mov ax, SEL_DATA32
  mov ds, ax
  mov es, ax
  mov ax, SEL_ZERO
  mov gs, ax
  cld
  push esp                         ; {vector, error, eip, cs, eflags}
  call extender_exception          ; does not return

%assign v 0
%rep 32
  EXCEPTION %[v]
  %assign v v + 1
%endrep

; The gate of every other vector: nothing to do.
default_iret:
  iretd

; ------------------------------------------------ tables for the C side

section .rodata
align 4
irq_entries:
%assign line 0
%rep 16
  dd irq_entry_%[line]
  %assign line line + 1
%endrep
reflectors:
%assign v 8
%rep 8
  dd reflect_%[v]
  %assign v v + 1
%endrep
%assign v 0x70
%rep 8
  dd reflect_%[v]
  %assign v v + 1
%endrep
thunks:
%assign line 0
%rep 16
  dd thunk_%[line]
  %assign line line + 1
%endrep
exception_entries:
%assign v 0
%rep 32
  dd exception_%[v]
  %assign v v + 1
%endrep
global back_from_call_address, back_from_reflect_address
back_from_call_address: dd back_from_call
back_from_reflect_address: dd back_from_reflect

section .note.GNU-stack noalloc noexec nowrite progbits
