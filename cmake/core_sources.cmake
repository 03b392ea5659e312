# The core's sources, shared by every build (native, web, i386, DOS): one
# folder per subsystem under CORE_ROOT. Sets CORE_DIRS and CORE_SOURCES, and
# CORE_MMX_SOURCES apart (*_mmx.cpp: the MMX paths, compiled with MMX on;
# the DOS program takes them by CPUID, the native tests check them).
if(NOT CORE_ROOT)
  set(CORE_ROOT ${CMAKE_SOURCE_DIR})
endif()
set(CORE_DIRS extender driver display image2d raycast scene render music)
set(CORE_SOURCES)
foreach(dir ${CORE_DIRS})
  file(GLOB dir_sources CONFIGURE_DEPENDS ${CORE_ROOT}/${dir}/*.cpp)
  list(APPEND CORE_SOURCES ${dir_sources})
endforeach()
set(CORE_MMX_SOURCES ${CORE_SOURCES})
list(FILTER CORE_MMX_SOURCES INCLUDE REGEX "_mmx\\.cpp$")
list(FILTER CORE_SOURCES EXCLUDE REGEX "_mmx\\.cpp$")
