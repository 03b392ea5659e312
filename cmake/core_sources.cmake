# The core's sources, shared by every build of the show (native, web, i386, DOS).
# Set CORE_ROOT to the source tree's root before including; this sets
#   CORE_DIRS            the core's folders, one per subsystem;
#   CORE_SOURCES         their sources with the plain paths (the reference);
#   CORE_PACKED_SOURCES  the packed paths (*_sse2.cpp beside the plain file),
#                        which a build adds only for a processor that has them;
#   CORE_MMX_SOURCES     the MMX paths (*_mmx.cpp), compiled with MMX on: the
#                        DOS program takes them by CPUID, the native tests
#                        check them against the plain paths.
# The core reaches the machine only through platform/platform.h and the
# extender services of extender/extender.h: a build supplies those.
if(NOT CORE_ROOT)
  message(FATAL_ERROR "core_sources.cmake: set CORE_ROOT to the source root first")
endif()
set(CORE_DIRS extender driver display image2d raycast scene render music)
set(CORE_SOURCES)
set(CORE_PACKED_SOURCES)
set(CORE_MMX_SOURCES)
foreach(dir ${CORE_DIRS})
  file(GLOB dir_sources CONFIGURE_DEPENDS ${CORE_ROOT}/${dir}/*.cpp)
  foreach(src ${dir_sources})
    if(src MATCHES "_sse2\\.cpp$")
      list(APPEND CORE_PACKED_SOURCES ${src})
    elseif(src MATCHES "_mmx\\.cpp$")
      list(APPEND CORE_MMX_SOURCES ${src})
    else()
      list(APPEND CORE_SOURCES ${src})
    endif()
  endforeach()
endforeach()
