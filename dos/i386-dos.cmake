# Toolchain for the 32-bit program of the DOS build: flat i386 code without
# an operating system. x87 arithmetic only (no SSE/MMX), no position-
# independent code, no exceptions or RTTI; linked without any system library.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

find_program(DOS_GCC NAMES gcc-12 gcc REQUIRED)
find_program(DOS_GXX NAMES g++-12 g++ REQUIRED)
set(CMAKE_C_COMPILER ${DOS_GCC})
set(CMAKE_CXX_COMPILER ${DOS_GXX})
set(CMAKE_ASM_NASM_COMPILER nasm)
set(CMAKE_ASM_NASM_OBJECT_FORMAT elf32)

set(DOS_TARGET_FLAGS "-m32 -march=i486 -mtune=i486 -mno-sse -mno-sse2 -mno-mmx -mno-3dnow -mfpmath=387 \
-ffreestanding -fno-pic -fno-pie -fno-stack-protector -fno-asynchronous-unwind-tables \
-fno-unwind-tables")
set(CMAKE_C_FLAGS_INIT "${DOS_TARGET_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${DOS_TARGET_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -nostdlib -static -no-pie -Wl,--build-id=none -Wl,--no-warn-rwx-segments -Wl,-m,elf_i386")

# The compiler checks would try to link a hosted program.
set(CMAKE_C_COMPILER_WORKS 1)
set(CMAKE_CXX_COMPILER_WORKS 1)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
