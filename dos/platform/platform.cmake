# The DOS platform and the show as the DOS program (included by
# dos/CMakeLists.txt): newlib and the run-time pieces (dos/runtime), the DOS
# platform with the deterministic mode's emulated card (from host/), the
# platform's test program PLATTEST.EXE, and with DOS_SHOW the show: the core
# and the records as the native build has them and its start
# (dos/runtime/show_main.cpp), as DOS_PROGRAM_SOURCES and
# DOS_PROGRAM_LIBRARIES for the KESTRIN.EXE target.
#
# Every object here is compiled with -ffloat-store on top of the toolchain's
# x87 flags: each float and double operation is rounded to its type, and the
# x87 runs at 53-bit precision (set in dos_main), so the frames and the sound
# are the native build's to the bit (the i386 build checks this on Linux).

option(DOS_SHOW "KESTRIN.EXE is the show (OFF: the extender's test program)" ON)

set(NEWLIB_FLAGS)  # the toolchain's flags already are the program's
include(${ROOT}/dos/runtime/newlib.cmake)

# -fbuiltin undoes -ffreestanding's -fno-builtin for the show's code, so a
# 4-byte memcpy is a load, not a call, as in the i386 build (newlib itself
# keeps -fno-builtin: its memcpy must not become a call to itself).
set(DOS_SHOW_FLAGS -ffloat-store -fbuiltin $<$<COMPILE_LANGUAGE:CXX>:-Wshadow>
    $<$<COMPILE_LANGUAGE:CXX>:-Wconversion> $<$<COMPILE_LANGUAGE:CXX>:-Wno-sign-conversion>)

# The platform, and the deterministic mode's card model from host/ (its
# scalar paths: no SSE here).
add_library(dos_platform STATIC
  ${ROOT}/dos/platform/dos_services.cpp ${ROOT}/dos/platform/dos_machine.cpp
  ${ROOT}/dos/platform/deterministic.cpp
  ${ROOT}/dos/platform/environment.cpp ${ROOT}/dos/platform/cpu.cpp
  ${ROOT}/host/pc/gf1_card.cpp ${ROOT}/host/pc/gf1_mix.cpp ${ROOT}/host/pc/card_audio.cpp
  ${ROOT}/host/pc/audio_resampler.cpp ${ROOT}/host/export/run_digest.cpp)
target_include_directories(dos_platform PUBLIC ${ROOT})
target_compile_options(dos_platform PRIVATE ${DOS_SHOW_FLAGS})

# Every build proves the program runs on a 486 (see check_486.cmake).
function(dos_check_486 target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DELF=$<TARGET_FILE:${target}> -DOBJDUMP=${CMAKE_OBJDUMP}
            -P ${ROOT}/dos/runtime/check_486.cmake
    COMMENT "Checking ${target} for instructions beyond the 486")
endfunction()

add_library(dos_runtime STATIC ${ROOT}/dos/runtime/runtime.cpp)
target_include_directories(dos_runtime PUBLIC ${ROOT})
target_compile_options(dos_runtime PRIVATE ${DOS_SHOW_FLAGS})

# The music alone, for PLATTEST.
file(GLOB DOS_MUSIC_SOURCES CONFIGURE_DEPENDS ${ROOT}/music/*.cpp)
add_library(dos_music STATIC ${DOS_MUSIC_SOURCES} ${ROOT}/driver/files.cpp ${ROOT}/driver/records.cpp
            ${ROOT}/driver/texts.cpp)
target_include_directories(dos_music PUBLIC ${ROOT})
target_compile_options(dos_music PRIVATE ${DOS_SHOW_FLAGS})

# One group each: the core, the platform and the extender call one another.
set(DOS_PLATFORM_LIBRARIES dos_platform dos_runtime dos_extender newlib_m newlib_c ${DOS_BUILTINS})
dos_executable(plattest PLATTEST.EXE ${ROOT}/dos/tests/plattest.cpp)
set_source_files_properties(${ROOT}/dos/tests/plattest.cpp PROPERTIES COMPILE_OPTIONS "${DOS_SHOW_FLAGS}")
target_link_libraries(plattest PRIVATE -Wl,--start-group dos_music ${DOS_PLATFORM_LIBRARIES} -Wl,--end-group)
dos_check_486(plattest)

if(DOS_SHOW)
# The core from its plain paths (no SSE here), less the heaps (the
  # extender library carries that one file).
  set(CORE_ROOT ${ROOT})
  include(${ROOT}/cmake/core_sources.cmake)
  list(FILTER CORE_SOURCES EXCLUDE REGEX "/extender/heap\\.cpp$")
  # The MMX paths, taken where CPUID reports MMX (SHOW_MMX): only their own
  # files may hold MMX instructions (check_486.cmake knows them by name).
  set_source_files_properties(${CORE_MMX_SOURCES} PROPERTIES COMPILE_OPTIONS -mmmx)
  add_library(dos_core STATIC ${CORE_SOURCES} ${CORE_MMX_SOURCES})
  target_include_directories(dos_core PUBLIC ${ROOT})
  target_compile_options(dos_core PRIVATE ${DOS_SHOW_FLAGS})
  target_compile_definitions(dos_core PRIVATE SHOW_PACKED=0 SHOW_MMX=1)

  # The records, made by the native build's generator (a host tool here): the
  # show's four at the one render scale, their image behind the load module
  # (the executable's overlay), their index in the program.
  set(EMBED_RECORDS ${CMAKE_BINARY_DIR}/host/embed_records)
  add_custom_command(
    OUTPUT ${EMBED_RECORDS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
    COMMAND ${HOST_CXX} -std=c++20 -O2 -I${ROOT} ${ROOT}/tools/embed_records.cpp -o ${EMBED_RECORDS}
    DEPENDS ${ROOT}/tools/embed_records.cpp ${ROOT}/tools/record_image.h
    COMMENT "Building the host tool embed_records")
  set(DATA_FILES ${ROOT}/data/minds.xm ${ROOT}/data/1.3ds ${ROOT}/data/kestrina.raw ${ROOT}/data/logo2.raw)
  set(RECORDS_CPP ${CMAKE_BINARY_DIR}/generated/records_index.cpp)
  set(RECORDS_BIN ${CMAKE_BINARY_DIR}/generated/records.bin)
  add_custom_command(
    OUTPUT ${RECORDS_CPP} ${RECORDS_BIN}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND ${EMBED_RECORDS} --image ${RECORDS_BIN} ${RECORDS_CPP} ${DATA_FILES}
    DEPENDS ${EMBED_RECORDS} ${DATA_FILES}
    COMMENT "Embedding data records")
  set(DOS_PROGRAM_OVERLAY ${RECORDS_BIN})
  add_library(dos_records STATIC ${RECORDS_CPP})
  target_include_directories(dos_records PUBLIC ${ROOT})

  set(DOS_PROGRAM_SOURCES ${ROOT}/dos/runtime/show_main.cpp ${ROOT}/dos/platform/realtime.cpp
      ${ROOT}/dos/platform/frame_counts.cpp)
  set_source_files_properties(${DOS_PROGRAM_SOURCES} PROPERTIES COMPILE_OPTIONS "${DOS_SHOW_FLAGS}")
  set(DOS_PROGRAM_LIBRARIES -Wl,--start-group dos_core dos_records ${DOS_PLATFORM_LIBRARIES} -Wl,--end-group)
endif()
