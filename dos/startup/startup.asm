; The 16-bit start-up part of KESTRIN.EXE: machine checks, memory, A20, the
; descriptor tables and the raw switch to flat 32-bit protected mode; then the
; ways back to real mode (interrupt calls, reflection, hooked-line stubs, exit).
;
; Invariants:
;  - everything up to the processor check runs on an 8086, so that any
;    processor can print the refusal;
;  - every way out of the program goes through exit_to_dos, which releases an
;    allocated XMS block before DOS function 4Ch;
;  - the part is a whole number of paragraphs; the 32-bit program starts at
;    the paragraph after it; segment values of this part, of the program and
;    of the stack segment are load-time fix-ups listed in the fix-up table;
;  - interrupts are off from the memory set-up to the 32-bit entry and during
;    every mode switch; each switch saves the stack pointer of the mode it
;    leaves (BI.rm_stack, BI.pm_esp), so switches nest.

bits 16
cpu 8086                           ; until the processor check has passed
org 0

%include "bootinfo.inc"

STACK_BYTES   equ 0xD800    ; the stack segment: real-mode stack on top,
RM_STACK_TOP  equ 0xD800    ; protected-mode stack below 0xC800
PM_STACK_TOP  equ 0xC800
IDT_BYTES     equ 0x3C0     ; 120 gates
IDT_LIMIT     equ IDT_BYTES - 1
GDT_LIMIT     equ 14 * 8 - 1
MIN_LOW_FREE  equ 0x10000   ; a reservation must leave this much

; A segment word that the loader fixes up; kind = FIX_*.
%assign fixup_count 0
%macro SEGWORD 1
  %%site: dw 0
  %xdefine FIXUP_SITE_%[fixup_count] %%site
  %xdefine FIXUP_KIND_%[fixup_count] %1
  %assign fixup_count fixup_count + 1
%endmacro

; Far jump into this part in real mode (after clearing the protection bit).
%macro JMP_REAL 1
  db 0xEA
  dw %1
  SEGWORD FIX_STARTUP
%endmacro

header:
  db "KS16"
  dw entry
  dw fixups
  dw (fixups_end - fixups) / 4
  dw bi
  dw probe_cpu
  dw probe_v86

; ---------------------------------------------------------------- start-up

entry:
  mov ax, cs
  mov ds, ax
  mov [psp_seg], es
  mov dx, msg_banner
  call print

  call probe_cpu
  cmp al, 2
  jae .cpu_ok
  mov dx, msg_no486
  jmp fail
.cpu_ok:
  call probe_v86
  test al, al
  jz .real_mode
  mov dx, msg_v86
  jmp fail
cpu 386
.real_mode:
  mov ah, 0x0D                     ; flush DOS buffers
  int 0x21
  cli

  ; Linear addresses and the descriptors' bases.
  mov [bi + BI.startup_seg], cs
  movzx eax, word [psp_seg]
  shl eax, 4
  mov [bi + BI.psp_linear], eax
  mov ax, cs
  movzx eax, ax
  shl eax, 4
  mov [bi + BI.startup_linear], eax
  mov bx, SEL_CODE16
  call set_base
  mov bx, SEL_DATA16
  call set_base
  add eax, gdt
  mov [bi + BI.gdt_linear], eax
  mov [bi + BI.gdt_desc + 2], eax
  movzx eax, word [program_seg]
  shl eax, 4
  mov [bi + BI.linear_base], eax
  mov bx, SEL_CODE32
  call set_base
  mov bx, SEL_DATA32
  call set_base

  ; Low memory: from the stack segment to the end of our DOS block.
  movzx eax, word [stack_seg]
  shl eax, 4
  mov esi, eax                     ; esi = stack segment (linear)
  mov es, [psp_seg]
  movzx edi, word [es:2]
  shl edi, 4                       ; edi = end of the block (linear)
  mov eax, esi
  mov ecx, STACK_BYTES
  call reserve
  mov ecx, IDT_BYTES
  call reserve
  mov [bi + BI.low_start], eax
  mov [bi + BI.low_end], edi
  lea eax, [esi + PM_STACK_TOP]
  sub eax, [bi + BI.linear_base]
  mov [bi + BI.pm_stack_top], eax
  mov [bi + BI.pm_esp], eax
  lea eax, [esi + STACK_BYTES]
  mov [bi + BI.idt_linear], eax
  mov [bi + BI.pm_idt + 2], eax

  ; The interrupt table starts empty; the 32-bit entry fills its gates
  ; before it enables interrupts.
  shr eax, 4
  mov es, ax
  xor di, di
  xor ax, ax
  mov cx, IDT_BYTES / 2
  cld
  rep stosw

  call extended_memory

  ; The switch.
  mov [bi + BI.rm_stack], sp
  mov [bi + BI.rm_stack + 2], ss
  mov es, [program_seg]
  mov eax, [es:PH_ENTRY]
  mov [pm_entry_ptr], eax
  mov ebx, [bi + BI.startup_linear]
  add ebx, bi                      ; EBX = the shared record, linear
  o32 lidt [bi + BI.pm_idt]
  o32 lgdt [bi + BI.gdt_desc]
  mov eax, cr0
  or al, 1
  mov cr0, eax
  jmp far dword [pm_entry_ptr]

; Reserves ECX bytes of low memory at EAX; EDI = the end of our block.
; EAX = the first byte after it. Fails unless MIN_LOW_FREE bytes remain.
reserve:
  add eax, ecx
  mov edx, edi
  sub edx, eax
  jb .short
  cmp edx, MIN_LOW_FREE
  jb .short
  ret
.short:
  mov dx, msg_low
  jmp fail

; Writes EAX into the base of descriptor BX.
set_base:
  push eax
  mov [gdt + bx + 2], ax
  shr eax, 16
  mov [gdt + bx + 4], al
  mov [gdt + bx + 7], ah
  pop eax
  ret

; Extended memory: the largest free XMS block, or without a driver the A20
; line by hand and what interrupt 15h function 88h reports.
extended_memory:
  mov ax, 0x4300
  int 0x2F
  cmp al, 0x80
  jne .direct
  or byte [bi + BI.flags], 1
  mov ax, 0x4310
  int 0x2F
  mov [xms_entry], bx
  mov [xms_entry + 2], es
  mov ah, 0x03                     ; global enable A20
  call far [xms_entry]
  test ax, ax
  jz fail_a20
  mov ah, 0x08                     ; largest free block, KiB
  call far [xms_entry]
  test ax, ax
  jz fail_no_xms
  mov [xms_kib], ax
  mov dx, ax
  mov ah, 0x09
  call far [xms_entry]
  test ax, ax
  jz fail_xms
  mov [bi + BI.xms_handle], dx
  mov byte [xms_allocated], 1
  mov ah, 0x0C                     ; lock: DX:BX = linear address
  call far [xms_entry]
  test ax, ax
  jz fail_xms
  shl edx, 16
  mov dx, bx
  movzx eax, word [xms_kib]
  shl eax, 10
  add eax, edx
  and eax, ~3
  mov [bi + BI.high_end], eax
  add edx, 3
  and edx, ~3
  mov [bi + BI.high_start], edx
  ret
.direct:
  call enable_a20
  jc fail_a20
  mov ah, 0x88
  int 0x15
  jc fail_no_xms
  test ax, ax
  jz fail_no_xms
  movzx eax, ax
  shl eax, 10
  add eax, 0x100000
  mov dword [bi + BI.high_start], 0x100000
  mov [bi + BI.high_end], eax
  ret

fail_a20:
  mov dx, msg_a20
  jmp fail
fail_no_xms:
  mov dx, msg_no_xms
  jmp fail
fail_xms:
  mov dx, msg_xms
  ; fall through

cpu 8086
; Prints the message at DX and leaves.
fail:
  call print
  ; fall through

; Every way out: the XMS block back, then DOS function 4Ch. 8086 code.
exit_to_dos:
  mov ax, cs
  mov ds, ax
  sti
  cmp byte [xms_allocated], 0
  je .dos
  mov dx, [bi + BI.xms_handle]
  mov ah, 0x0D                     ; unlock (fails harmlessly when not locked)
  call far [xms_entry]
  mov dx, [bi + BI.xms_handle]
  mov ah, 0x0A                     ; free
  call far [xms_entry]
  mov byte [xms_allocated], 0
.dos:
  mov ah, 0x4C
  mov al, [bi + BI.exit_code]
  int 0x21

print:
  mov ah, 0x09
  int 0x21
  ret

; AL = 0 before the 386, 1 for a 386 (the alignment-check flag stays), 2 for
; a 486 or later. Runs on an 8086.
probe_cpu:
  pushf
  pushf
  pop ax
  and ax, 0x0FFF
  push ax
  popf
  pushf
  pop ax
  and ax, 0xF000
  cmp ax, 0xF000                   ; 8086: bits 12-15 stay set
  je .old
  pushf
  pop ax
  or ax, 0x7000
  push ax
  popf
  pushf
  pop ax
  test ax, 0x7000                  ; 286 in real mode: they stay clear
  jz .old
cpu 386
  pushfd
  pop eax
  mov ecx, eax
  xor eax, 1 << 18
  push eax
  popfd
  pushfd
  pop eax
  push ecx
  popfd
  xor eax, ecx
  test eax, 1 << 18
  jz .i386
  mov al, 2
  jmp .done
.i386:
  mov al, 1
  jmp .done
.old:
  xor al, al
.done:
  popf
  ret

; AL = 1 if the processor already runs in protected (virtual-8086) mode.
probe_v86:
  smsw ax
  and al, 1
  ret

%include "a20.asm"
%include "switch.asm"

; ---------------------------------------------------------------- data

align 4
bi: istruc BI
  at BI.rm_idt,       dw 0x3FF, 0, 0
  at BI.pm_idt,       dw IDT_LIMIT
  at BI.gdt_desc,     dw GDT_LIMIT
  at BI.back_call,    dd 0, SEL_CODE32
  at BI.back_reflect, dd 0, SEL_CODE32
  at BI.irq_target,   dd 0, SEL_CODE32
  at BI.to_call,      dd rm_call16, SEL_CODE16
  at BI.to_reflect,   dd reflect16, SEL_CODE16
  at BI.to_exit,      dd exit16, SEL_CODE16
  at BI.stub_offsets
    %assign line 0
    %rep 16
      dw stub_%[line]
      %assign line line + 1
    %endrep
  at BI.rm_iret,      dw rm_iret
  at BI.message,      db "$"
iend

align 8
gdt:
  dq 0
  dw 0xFFFF, 0
  db 0, 0x9A, 0xCF, 0              ; 0x08 32-bit code, base linear_base
  dw 0xFFFF, 0
  db 0, 0x92, 0xCF, 0              ; 0x10 32-bit data, base linear_base
  dw 0xFFFF, 0
  db 0, 0x92, 0xCF, 0              ; 0x18 32-bit data, base 0
  dw 0xFFFF, 0
  db 0, 0x9A, 0x00, 0              ; 0x20 16-bit code, this part
  dw 0xFFFF, 0
  db 0, 0x92, 0x00, 0              ; 0x28 16-bit data, this part
%rep 8
  dw 0xFFFF, 0
  db 0, 0x92, 0xCF, 0              ; 0x30-0x68 spare
%endrep

pm_entry_ptr: dd 0
              dw SEL_CODE32
xms_entry:    dd 0
psp_seg:      dw 0
xms_kib:      dw 0
xms_allocated: db 0

program_seg:  SEGWORD FIX_PROGRAM
stack_seg:    SEGWORD FIX_STACK

msg_banner: db "Vask's Zadavudez Idod eReriruv v1.30 by Vask of Kestrinavo", 13, 10, "$"
msg_no486:  db "486+ not found!", 13, 10, "$"
msg_v86:    db "CPU in V86 mode! Try no mem manager.", 13, 10, "$"
msg_low:    db "Not enough low memory!", 13, 10, "$"
msg_a20:    db "Can't enable A20 gate!", 13, 10, "$"
msg_no_xms: db "Not enough XMS memory!", 13, 10, "$"
msg_xms:    db "XMS allocation error!", 13, 10, "$"

align 2
fixups:
%assign i 0
%rep fixup_count
  dw FIXUP_SITE_%[i], FIXUP_KIND_%[i]
  %assign i i + 1
%endrep
fixups_end:

align 16, db 0
