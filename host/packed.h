// Which packed paths the host's sound code may use. SHOW_SSE2: the SSE2
// intrinsics (WebAssembly SIMD stands in for them on the web); without SSE2
// (the x87 builds: i386, DOS) the scalar code runs, which does the packed
// lanes' operations in the same order, so every build gives the same bits.
// SHOW_X86: the AVX and AVX2 paths, chosen at run time, exist on x86 only.
#pragma once

#if defined(__SSE2__)
#include <immintrin.h>
#define SHOW_SSE2 1
#else
#define SHOW_SSE2 0
#endif

#if SHOW_SSE2 && (defined(__x86_64__) || defined(__i386__))
#define SHOW_X86 1
#else
#define SHOW_X86 0
#endif
