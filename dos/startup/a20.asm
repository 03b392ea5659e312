; The A20 line without an XMS driver: port 0x92, then the keyboard
; controller, then up to 2048 tests paced by the timer's high count byte.
; CF clear when the line is on, and the way it came on in BI.flags bits 1-3
; (A20_*). Every wait is bounded.

A20_TRIES     equ 2048

; ZF set when A20 is on: a byte written at 1 MiB does not show at 0. Both
; bytes are put back (with A20 off they are the same byte).
a20_test:
  push ds
  push es
  push ax
  push bx
  xor ax, ax
  mov ds, ax
  dec ax
  mov es, ax                       ; FFFF:0010 = linear 0x100000
  mov al, [0]
  mov bl, [es:0x10]
  mov ah, al
  not ah
  mov [es:0x10], ah
  cmp [0], al
  mov [es:0x10], bl                ; (mov leaves the flags alone)
  mov [0], al
  pop bx
  pop ax
  pop es
  pop ds
  ret

io_delay:
  out 0x80, al
  out 0x80, al
  ret

; ZF set once the keyboard controller's input buffer is empty; ZF clear
; after 65,536 polls.
kbc_wait:
  push cx
  xor cx, cx
.poll:
  in al, 0x64
  test al, 2
  jz .ready
  loop .poll
  or al, 1                         ; ZF clear
  jmp .done
.ready:
  cmp al, al
.done:
  pop cx
  ret

; AL = the high byte of timer channel 0's count.
timer_high:
  mov al, 0x00                     ; latch channel 0
  out 0x43, al
  in al, 0x40
  in al, 0x40
  ret

enable_a20:
  mov dl, A20_WAS_ON
  call a20_test
  je .on
  mov dl, A20_PORT_92
  in al, 0x92
  call io_delay
  or al, 2
  and al, 0xFE                     ; bit 0 would reset the machine
  out 0x92, al
  call io_delay
  call a20_test
  je .on

  mov dl, A20_KEYBOARD
  call kbc_wait
  jne .paced
  mov al, 0xD1                     ; write the output port
  out 0x64, al
  call kbc_wait
  jne .paced
  mov al, 0xDF                     ; A20 on, no reset
  out 0x60, al
  call kbc_wait
  call a20_test
  je .on

.paced:
  mov dl, A20_WAITED
  mov al, 0x36                     ; channel 0, mode 3, count 65536
  out 0x43, al
  xor al, al
  out 0x40, al
  out 0x40, al
  mov cx, A20_TRIES
.try:
  call a20_test
  je .on
  call timer_high
  mov bl, al
  xor si, si                       ; a stopped timer ends the wait too
.tick:
  call timer_high
  cmp al, bl
  jne .next
  dec si
  jnz .tick
.next:
  loop .try
  stc
  ret
.on:
  shl dl, 1
  or [bi + BI.flags], dl
  clc
  ret
