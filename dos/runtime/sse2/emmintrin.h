// SSE2 intrinsics without SSE2, for the 32-bit x87 builds (i386, DOS): the
// core files that still write their packed paths with SSE2 intrinsics are
// compiled against SIMDe (Debian's libsimde-dev), whose portable versions do
// each lane's operation in plain C. With -ffloat-store every lane's float
// operation rounds as SSE2's does, so the frames stay the native build's.
// Only files that include <emmintrin.h> see this header (the build adds its
// folder for them alone).
#pragma once
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/sse2.h>
