# Compiler flags of the 32-bit x86 builds (the i386 build on Linux and the
# DOS program): a 486 with its x87 unit, no SSE, so every float operation
# runs on the x87 as the DOS program's do. The x87 runs at double precision
# (53-bit significands, set at start): each double operation then rounds as
# SSE2's does, and so does each float operation whose result is stored.
set(SHOW_X87_FLAGS -m32 -march=i486 -mno-sse -mfpmath=387 -ffloat-store CACHE STRING "processor flags of the 32-bit x86 builds")
add_compile_options(${SHOW_X87_FLAGS})
add_link_options(-m32)
# The core files with packed SSE2 paths keep them until they have plain
# builds of their own; the processor flags above still make every scalar
# float operation an x87 one.
set(SHOW_SSE2_CORE_FILES display/ds32.cpp image2d/blit.cpp image2d/text.cpp image2d/texture.cpp
    raycast/grid.cpp render/fill.cpp)
