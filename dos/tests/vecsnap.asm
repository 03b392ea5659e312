; VECSNAP S  saves the 16 hardware interrupt vectors, the Ctrl-Break vector and
;            both interrupt controller masks to VECSNAP.DAT;
; VECSNAP C  compares them with VECSNAP.DAT and prints what differs.
; Exit code 0 when saved or unchanged, 1 when anything differs or fails.
org 0x100
cpu 8086

  mov si, 0x81
.skip:
  lodsb
  cmp al, ' '
  je .skip
  and al, 0xDF
  cmp al, 'S'
  je save
  cmp al, 'C'
  je compare
  mov dx, msg_usage
  jmp fail

; Fills `now` with the vectors and masks.
snapshot:
  push ds
  mov di, now
  mov si, vectors
  mov cx, VECTOR_COUNT
.v:
  lodsb
  xor ah, ah
  shl ax, 1
  shl ax, 1
  mov bx, ax
  xor ax, ax
  mov ds, ax
  mov ax, [bx]
  mov [cs:di], ax
  mov ax, [bx + 2]
  mov [cs:di + 2], ax
  push cs
  pop ds
  add di, 4
  loop .v
  pop ds
  in al, 0x21
  mov [di], al
  in al, 0xA1
  mov [di + 1], al
  ret

save:
  call snapshot
  mov ah, 0x3C
  xor cx, cx
  mov dx, file
  int 0x21
  jc .err
  mov bx, ax
  mov ah, 0x40
  mov cx, SNAP_BYTES
  mov dx, now
  int 0x21
  jc .err
  mov ah, 0x3E
  int 0x21
  mov dx, msg_saved
  call print
  mov ax, 0x4C00
  int 0x21
.err:
  mov dx, msg_io
  jmp fail

compare:
  call snapshot
  mov ax, 0x3D00
  mov dx, file
  int 0x21
  jc .err
  mov bx, ax
  mov ah, 0x3F
  mov cx, SNAP_BYTES
  mov dx, before
  int 0x21
  jc .err
  cmp ax, SNAP_BYTES
  jne .err
  mov ah, 0x3E
  int 0x21
  xor bp, bp                       ; differences
  mov si, vectors
  mov di, 0
  mov cx, VECTOR_COUNT
.v:
  mov ax, [before + di]
  cmp ax, [now + di]
  jne .vdiff
  mov ax, [before + di + 2]
  cmp ax, [now + di + 2]
  je .vnext
.vdiff:
  inc bp
  mov al, [si]
  mov bx, msg_vector + 7
  call hex2
  mov dx, msg_vector
  call print
.vnext:
  inc si
  add di, 4
  loop .v
  mov al, [before + MASK_AT]
  cmp al, [now + MASK_AT]
  je .m2
  inc bp
  mov dx, msg_mask1
  call print
.m2:
  mov al, [before + MASK_AT + 1]
  cmp al, [now + MASK_AT + 1]
  je .done
  inc bp
  mov dx, msg_mask2
  call print
.done:
  test bp, bp
  jnz .changed
  mov dx, msg_same
  call print
  mov ax, 0x4C00
  int 0x21
.changed:
  mov ax, 0x4C01
  int 0x21
.err:
  mov dx, msg_io
  jmp fail

; Writes AL as two hex digits at BX.
hex2:
  push ax
  mov ah, al
  shr al, 1
  shr al, 1
  shr al, 1
  shr al, 1
  call .digit
  mov [bx], al
  mov al, ah
  and al, 15
  call .digit
  mov [bx + 1], al
  pop ax
  ret
.digit:
  add al, '0'
  cmp al, '9'
  jbe .d
  add al, 7
.d:
  ret

print:
  mov ah, 9
  int 0x21
  ret

fail:
  call print
  mov ax, 0x4C01
  int 0x21

vectors: db 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F
         db 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x1B
VECTOR_COUNT equ $ - vectors
MASK_AT      equ VECTOR_COUNT * 4
SNAP_BYTES   equ MASK_AT + 2

file:       db "VECSNAP.DAT", 0
msg_usage:  db "usage: VECSNAP S (save) | VECSNAP C (compare)", 13, 10, "$"
msg_io:     db "VECSNAP: cannot read or write VECSNAP.DAT", 13, 10, "$"
msg_saved:  db "VECSNAP: saved", 13, 10, "$"
msg_same:   db "VECSNAP: vectors and masks unchanged", 13, 10, "$"
msg_vector: db "vector xxh changed", 13, 10, "$"
msg_mask1:  db "first controller mask changed", 13, 10, "$"
msg_mask2:  db "second controller mask changed", 13, 10, "$"

now:    times SNAP_BYTES db 0
before: times SNAP_BYTES db 0
