; The ways between the modes once the 32-bit program runs. Entered from
; protected mode through selector 0x20 (this part as 16-bit code) with
; interrupts off: rm_call16 (real_mode_interrupt), reflect16 (a hardware
; interrupt for a real-mode handler), exit16 (extender_exit). The stubs
; stub_0 .. stub_15 are the real-mode vectors of hooked lines: they bring the
; interrupt to its 32-bit entry and back.

; Protected mode (16-bit code) -> real mode; continues at %1 in this part.
%macro TO_REAL 1
  mov ax, SEL_DATA16
  mov ds, ax
  mov es, ax
  mov fs, ax
  mov gs, ax
  mov ss, ax
  mov eax, cr0
  and al, 0xFE
  mov cr0, eax
  JMP_REAL %1
%endmacro

; Real mode -> protected mode at the far pointer %1 (DS = this part).
%macro TO_PROTECTED 1
  mov [bi + BI.rm_stack], sp
  mov [bi + BI.rm_stack + 2], ss
  o32 lidt [bi + BI.pm_idt]
  o32 lgdt [bi + BI.gdt_desc]
  mov eax, cr0
  or al, 1
  mov cr0, eax
  jmp far dword [%1]
%endmacro

; Real mode, first steps: this part's data, the saved real-mode stack and the
; real-mode interrupt table.
%macro REAL_ENTRY 0
  mov ax, cs
  mov ds, ax
  lss sp, [bi + BI.rm_stack]
  o32 lidt [bi + BI.rm_idt]
%endmacro

; ------------------------------------------------ real_mode_interrupt

rm_call16:
  TO_REAL rm_call
rm_call:
  REAL_ENTRY
  xor ax, ax                       ; the vector's address, read before an
  mov es, ax                       ; interrupt may reflect another one
  movzx bx, byte [bi + BI.vector]
  shl bx, 2
  sti
  pushf                            ; the frame the handler's iret returns through
  push cs
  push rm_call_back
  push word [es:bx + 2]            ; the vector, entered by the far return
  push word [es:bx]
  les di, [bi + BI.regs]
  push dword [es:di + RMR_EDI]
  push word [es:di + RMR_DS]
  push word [es:di + RMR_ES]
  mov eax, [es:di + RMR_EAX]
  mov ebx, [es:di + RMR_EBX]
  mov ecx, [es:di + RMR_ECX]
  mov edx, [es:di + RMR_EDX]
  mov esi, [es:di + RMR_ESI]
  mov ebp, [es:di + RMR_EBP]
  mov fs, [es:di + RMR_FS]
  mov gs, [es:di + RMR_GS]
  pop es
  pop ds
  pop edi
  cli
  retf
rm_call_back:
  sti
  pushf
  push ds
  push es
  push edi
  push cs
  pop ds
  les di, [bi + BI.regs]
  pop dword [es:di + RMR_EDI]
  pop word [es:di + RMR_ES]
  pop word [es:di + RMR_DS]
  pop word [es:di + RMR_FLAGS]
  mov [es:di + RMR_EAX], eax
  mov [es:di + RMR_EBX], ebx
  mov [es:di + RMR_ECX], ecx
  mov [es:di + RMR_EDX], edx
  mov [es:di + RMR_ESI], esi
  mov [es:di + RMR_EBP], ebp
  mov [es:di + RMR_FS], fs
  mov [es:di + RMR_GS], gs
  cli
  TO_PROTECTED bi + BI.back_call

; ------------------------------------------------ reflection

reflect16:
  TO_REAL reflect
reflect:
  REAL_ENTRY
  xor ax, ax
  mov es, ax
  movzx bx, byte [bi + BI.vector]
  shl bx, 2
  pushf
  call far [es:bx]
  cli
  mov ax, cs
  mov ds, ax
  TO_PROTECTED bi + BI.back_reflect

; ------------------------------------------------ hooked lines in real mode

%assign line 0
%rep 16
stub_%[line]:
  push ax
  mov al, line
  jmp stub_common
  %assign line line + 1
%endrep

stub_common:
  push ds
  push es
  push fs
  push gs
  pushad
  mov bx, cs
  mov ds, bx
  movzx bx, al
  shl bx, 2
  mov eax, [bi + BI.irq_thunk + bx]
  mov [bi + BI.irq_target], eax
  TO_PROTECTED stub_pm_ptr
stub_pm:
  mov ax, SEL_DATA16
  mov ds, ax
  mov ax, SEL_DATA32
  mov ss, ax
  mov esp, [bi + BI.pm_esp]        ; below the interrupted 32-bit frame
  mov es, ax
  mov fs, ax
  mov ax, SEL_ZERO
  mov gs, ax
  pushfd                           ; an interrupt frame back to stub_pm_back
  push dword SEL_CODE16
  push dword stub_pm_back
  jmp far dword [bi + BI.irq_target]
stub_pm_back:
  mov ax, SEL_DATA16
  mov ds, ax
  mov [bi + BI.pm_esp], esp
  TO_REAL stub_real_back
stub_real_back:
  REAL_ENTRY
  popad
  pop gs
  pop fs
  pop es
  pop ds
  pop ax
rm_iret:
  iret

stub_pm_ptr:
  dd stub_pm
  dw SEL_CODE16

; ------------------------------------------------ exit

exit16:
  TO_REAL exit_real
exit_real:
  REAL_ENTRY
  cmp byte [bi + BI.message_pending], 0
  je exit_to_dos
  ; After a crash: the standard timer rate and a text mode, so the message
  ; is seen and the clock runs right.
  mov al, 0x36
  out 0x43, al
  xor al, al
  out 0x40, al
  out 0x40, al
  xor ax, ax
  mov es, ax
  mov al, [es:0x449]               ; BIOS data area: current video mode
  cmp al, 3
  je .text
  cmp al, 7
  je .text
  mov ax, 0x0003
  int 0x10
.text:
  mov dx, bi + BI.message
  call print
  jmp exit_to_dos
