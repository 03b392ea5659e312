# The i386 build (SHOW_I386=ON): the core and the headless host compiled for a
# 32-bit x86 without SSE and linked with newlib's maths, so that its frames
# are computed with the DOS program's arithmetic, on Linux and at speed. Its
# one program, demo, runs headless on the virtual clock and writes hashes.
set(NEWLIB_FLAGS ${SHOW_X87_FLAGS})
include(${CMAKE_SOURCE_DIR}/dos/runtime/newlib.cmake)

# The emulated PC and the host's glue, less the window, the audio device and
# the exports through zlib or ffmpeg (no 32-bit SDL2 or zlib is needed).
file(GLOB I386_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host/pc/*.cpp)
list(APPEND I386_HOST_SOURCES ${CMAKE_SOURCE_DIR}/host/cli.cpp ${CMAKE_SOURCE_DIR}/host/options.cpp
     ${CMAKE_SOURCE_DIR}/host/playback.cpp ${CMAKE_SOURCE_DIR}/host/runtime.cpp
     ${CMAKE_SOURCE_DIR}/host/screen_frame.cpp ${CMAKE_SOURCE_DIR}/host/export/run_digest.cpp)
add_library(hostlib STATIC ${I386_HOST_SOURCES})
target_include_directories(hostlib PUBLIC ${CMAKE_SOURCE_DIR})
target_include_directories(hostlib PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(hostlib PUBLIC core)
target_link_libraries(core PUBLIC hostlib)

# newlib's maths ahead of the system's: the same implementation as the DOS
# program. The x87 at double precision from the start (crtprec64).
add_executable(demo ${CMAKE_SOURCE_DIR}/host/i386/i386_main.cpp)
target_link_libraries(demo PRIVATE hostlib core records newlib_m)
target_link_options(demo PRIVATE -mpc64 -no-pie)
