// Whether this build has the core's packed (SSE2) paths: the *_sse2.cpp files
// beside the plain ones, which CMake adds with SHOW_PACKED. Callers choose at
// compile time (if constexpr), so a build without them never names them.
// The plain paths are the reference: the packed ones give the same bits.
#pragma once

#ifndef SHOW_PACKED
#define SHOW_PACKED 0
#endif
constexpr bool CORE_PACKED = SHOW_PACKED != 0;
