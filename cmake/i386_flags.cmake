# Compiler flags of the 32-bit x86 builds (the i386 build on Linux and the
# DOS program): a 486 with its x87 unit, no SSE, so every float operation
# runs on the x87 as the DOS program's do. The x87 runs at double precision
# (53-bit significands, set at start): each double operation then rounds as
# SSE2's does; -ffloat-store stores every float result, so each float
# operation rounds to 24 bits once more, which at 53 >= 2 x 24 + 2 bits gives
# the correctly rounded float, SSE2's. (-DSHOW_X87_FLAGS=... for experiments.)
if(NOT SHOW_X87_FLAGS)
  set(SHOW_X87_FLAGS -m32 -march=i486 -mno-sse -mfpmath=387 -ffloat-store)
endif()
add_compile_options(${SHOW_X87_FLAGS})
add_link_options(-m32)
