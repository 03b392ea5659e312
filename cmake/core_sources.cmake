# The core's sources, shared by every build (native, web, i386, DOS): one
# folder per subsystem under CORE_ROOT. Sets CORE_DIRS and CORE_SOURCES.
if(NOT CORE_ROOT)
  set(CORE_ROOT ${CMAKE_SOURCE_DIR})
endif()
set(CORE_DIRS extender driver display image2d raycast scene render music)
set(CORE_SOURCES)
foreach(dir ${CORE_DIRS})
  file(GLOB dir_sources CONFIGURE_DEPENDS ${CORE_ROOT}/${dir}/*.cpp)
  list(APPEND CORE_SOURCES ${dir_sources})
endforeach()
