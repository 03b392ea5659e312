# The C library of the 32-bit x86 builds: newlib, from the sources Debian's
# newlib-source package ships, compiled here for a 486 without SSE (x87
# arithmetic) and cut down to what the show calls.
#
# Why newlib: it is made to be built without an operating system (no system
# calls behind the string and maths functions), its maths is fdlibm, a
# portable implementation in double arithmetic that gives the same bits
# wherever each operation rounds to double (SSE2, or the x87 at 53-bit
# precision), and Debian ships its source for exactly this use.
#
# Defines the static libraries newlib_c (string functions) and newlib_m
# (maths) for the current toolchain, with NEWLIB_FLAGS as their compile
# options (the caller sets them: -m32 and the processor flags).
#
# Invariants: the sources are newlib's own, unchanged; the one header written
# here (newlib.h) only configures them; the extracted tree is kept in the
# build folder and reused.

set(NEWLIB_TARBALL /usr/src/newlib/newlib-3.3.0.tar.xz CACHE FILEPATH "newlib source tarball (Debian newlib-source)")
if(NOT EXISTS ${NEWLIB_TARBALL})
  message(FATAL_ERROR "${NEWLIB_TARBALL} not found: install Debian's newlib-source (make deps-dos)")
endif()

set(NEWLIB_ROOT ${CMAKE_BINARY_DIR}/newlib-src)
if(NOT EXISTS ${NEWLIB_ROOT}/.extracted)
  message(STATUS "Extracting newlib's string and maths sources")
  file(ARCHIVE_EXTRACT INPUT ${NEWLIB_TARBALL} DESTINATION ${NEWLIB_ROOT}
       PATTERNS "*/newlib/libc/include" "*/newlib/libc/string" "*/newlib/libc/ctype/local.h" "*/newlib/libc/locale/setlocale.h"
                "*/newlib/libc/machine/x86_64/sys" "*/newlib/libm/common" "*/newlib/libm/math"
                "*/newlib/libm/machine/x86_64/fenv.c" "*/newlib/libm/fenv/fe_dfl_env.c")
  file(TOUCH ${NEWLIB_ROOT}/.extracted)
endif()
file(GLOB NEWLIB_TOP LIST_DIRECTORIES true ${NEWLIB_ROOT}/*/newlib)
list(GET NEWLIB_TOP 0 NEWLIB_DIR)

# The configuration header newlib's configure would write: nothing optional.
set(NEWLIB_CONFIG_DIR ${CMAKE_BINARY_DIR}/newlib-config)
file(WRITE ${NEWLIB_CONFIG_DIR}/newlib.h.in
     "#ifndef __NEWLIB_H__\n#define __NEWLIB_H__ 1\n#include <_newlib_version.h>\n"
     "#define _MB_LEN_MAX 1\n#define _HAVE_LONG_DOUBLE 1\n#endif\n")
configure_file(${NEWLIB_CONFIG_DIR}/newlib.h.in ${NEWLIB_CONFIG_DIR}/newlib.h COPYONLY)
file(WRITE ${NEWLIB_CONFIG_DIR}/_newlib_version.h.in
     "#ifndef _NEWLIB_VERSION_H__\n#define _NEWLIB_VERSION_H__ 1\n#define _NEWLIB_VERSION \"3.3.0\"\n"
     "#define __NEWLIB__ 3\n#define __NEWLIB_MINOR__ 3\n#define __NEWLIB_PATCHLEVEL__ 0\n#endif\n")
configure_file(${NEWLIB_CONFIG_DIR}/_newlib_version.h.in ${NEWLIB_CONFIG_DIR}/_newlib_version.h COPYONLY)

# String functions: newlib's portable C versions (word at a time).
set(NEWLIB_C_SOURCES
  libc/string/memchr.c libc/string/memcmp.c libc/string/memcpy.c libc/string/memmove.c
  libc/string/memset.c libc/string/strchr.c libc/string/strlen.c libc/string/strcmp.c
  libc/string/strncmp.c libc/string/strcpy.c libc/string/strncpy.c libc/string/strrchr.c
  libc/string/strcat.c)

# Maths: fdlibm's double functions (without the errno wrappers' checks:
# _IEEE_LIBM), the rounding helpers and the x87 environment.
set(NEWLIB_M_SOURCES
  libm/math/s_sin.c libm/math/s_cos.c libm/math/k_sin.c libm/math/k_cos.c
  libm/math/e_rem_pio2.c libm/math/k_rem_pio2.c libm/math/w_sincos.c
  libm/math/s_atan.c libm/math/e_atan2.c libm/math/w_atan2.c
  libm/math/e_fmod.c libm/math/w_fmod.c libm/math/s_floor.c libm/math/s_ceil.c
  libm/math/e_sqrt.c libm/math/w_sqrt.c libm/math/s_fabs.c libm/math/e_acos.c libm/math/w_acos.c
  libm/math/sf_ldexp.c libm/common/sf_scalbn.c libm/common/s_scalbn.c
  libm/common/sf_nearbyint.c libm/common/sf_rint.c libm/common/s_copysign.c libm/common/sf_copysign.c
  libm/common/sf_finite.c
  libm/common/s_nearbyint.c libm/common/s_rint.c libm/common/s_round.c libm/common/s_trunc.c
  libm/common/s_lrint.c libm/common/s_llrint.c libm/common/s_lround.c
  libm/common/s_nextafter.c libm/common/sf_nextafter.c
  libm/common/s_finite.c libm/common/s_isnan.c libm/common/s_fpclassify.c)
# The i386 rounding-mode functions (shared with x86_64 in newlib's tree).
list(APPEND NEWLIB_M_SOURCES libm/machine/x86_64/fenv.c libm/fenv/fe_dfl_env.c)

list(TRANSFORM NEWLIB_C_SOURCES PREPEND ${NEWLIB_DIR}/)
list(TRANSFORM NEWLIB_M_SOURCES PREPEND ${NEWLIB_DIR}/)

# The compiler's own headers (stddef.h, stdarg.h, float.h) beside newlib's.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include OUTPUT_VARIABLE NEWLIB_CC_INCLUDE
                OUTPUT_STRIP_TRAILING_WHITESPACE)
# The x86 <sys/fenv.h> (i386 shares x86_64's) before the generic one.
set(NEWLIB_INCLUDES ${NEWLIB_CONFIG_DIR} ${NEWLIB_DIR}/libc/machine/x86_64 ${NEWLIB_DIR}/libc/include ${NEWLIB_DIR}/libm/common
)
set(NEWLIB_DEFINES _COMPILING_NEWLIB _IEEE_LIBM __IEEE_LITTLE_ENDIAN)

foreach(lib newlib_c newlib_m)
  string(TOUPPER ${lib} upper)
  add_library(${lib} STATIC ${${upper}_SOURCES})
  # newlib's own headers only, and its sources as they are: no warnings.
  target_compile_options(${lib} PRIVATE ${NEWLIB_FLAGS} -nostdinc
    -isystem ${NEWLIB_CC_INCLUDE} -ffreestanding -fno-builtin -fno-stack-protector
    -fno-pic -O2 -w)
  target_include_directories(${lib} BEFORE PRIVATE ${NEWLIB_INCLUDES})
  target_compile_definitions(${lib} PRIVATE ${NEWLIB_DEFINES})
  set_target_properties(${lib} PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE OFF)
endforeach()
