# The show in a web browser, built with emscripten: the core and the records as
# in the native build, the platform-neutral part of host/, and the page's own
# host layer. The SDL window, the audio device and the recorder stay out.
# Output: ${CMAKE_BINARY_DIR}/site, one static folder any web server can serve.

set(WEB_DIR ${CMAKE_SOURCE_DIR}/host/web)
set(WEB_SITE ${CMAKE_BINARY_DIR}/site)

# Build-time tools run under node, with the real file system.
target_link_options(embed_records PRIVATE -sNODERAWFS=1 -sWASM_ASYNC_COMPILATION=0 -sALLOW_MEMORY_GROWTH=1)

# host/ less what drives the native devices (host/sdl) and writes through zlib
# or ffmpeg: the emulated PC, the glue the page needs and the plain exports.
# The linker here finds archive members in any order: the core and the
# platform it calls need no group.
file(GLOB WEB_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host/*.cpp ${CMAKE_SOURCE_DIR}/host/pc/*.cpp
     ${CMAKE_SOURCE_DIR}/host/export/*.cpp)
list(FILTER WEB_HOST_SOURCES EXCLUDE REGEX "/(main|audio_output|recorder|headless|png|frame_dump)\\.cpp$")
add_library(hostlib STATIC ${WEB_HOST_SOURCES})
target_include_directories(hostlib PUBLIC ${CMAKE_SOURCE_DIR})
target_include_directories(hostlib PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(hostlib PUBLIC core)

# The page's worker runs the show's own loops; each present sleeps
# (Asyncify) while the page's sound queue is full or the page is paused.
set(WEB_LINK_OPTIONS
  -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536
  "-sASYNCIFY_IMPORTS=['emscripten_sleep']"
  -sINITIAL_MEMORY=96MB -sALLOW_MEMORY_GROWTH=1
  -sINVOKE_RUN=0 "-sEXPORTED_RUNTIME_METHODS=['callMain']"
  -sENVIRONMENT=worker -sFILESYSTEM=1 -sEXIT_RUNTIME=0)

add_executable(demo ${WEB_DIR}/web_main.cpp)
target_link_libraries(demo PRIVATE hostlib core records)
target_link_options(demo PRIVATE ${WEB_LINK_OPTIONS})
set_target_properties(demo PROPERTIES SUFFIX .js RUNTIME_OUTPUT_DIRECTORY ${WEB_SITE})

set(WEB_PAGE_FILES index.html show.js show-worker.js show-painter.js show-worklet.js)
set(WEB_PAGE_OUTPUTS)
foreach(f ${WEB_PAGE_FILES})
  add_custom_command(OUTPUT ${WEB_SITE}/${f}
    COMMAND ${CMAKE_COMMAND} -E copy ${WEB_DIR}/${f} ${WEB_SITE}/${f}
    DEPENDS ${WEB_DIR}/${f} VERBATIM)
  list(APPEND WEB_PAGE_OUTPUTS ${WEB_SITE}/${f})
endforeach()
add_custom_target(site ALL DEPENDS ${WEB_PAGE_OUTPUTS} demo)

# Unit tests under node: every test folder, less the sources that start
# native programs or fork for death tests, those reading PNG files (no zlib
# here) and those that use the native program's sound output or open its
# headless machine (native host code): those run in the native build only.
# GoogleTest is compiled from the sources Debian's libgtest-dev ships.
set(GTEST_SRC_DIR /usr/src/googletest/googletest CACHE PATH "GoogleTest sources")
if(EXISTS ${GTEST_SRC_DIR}/src/gtest-all.cc)
  add_library(gtest_web STATIC ${GTEST_SRC_DIR}/src/gtest-all.cc ${GTEST_SRC_DIR}/src/gtest_main.cc)
  target_include_directories(gtest_web PUBLIC ${GTEST_SRC_DIR}/include PRIVATE ${GTEST_SRC_DIR})
  target_compile_options(gtest_web PRIVATE -w)

  file(GLOB TOOL_LIB_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/*.cpp ${CMAKE_SOURCE_DIR}/apps/*.cpp)
  list(FILTER TOOL_LIB_SOURCES EXCLUDE REGEX ".*_main\\.cpp$")
  list(FILTER TOOL_LIB_SOURCES EXCLUDE REGEX ".*/(embed_records|fontgen_freetype)\\.cpp$")
  add_library(toolslib STATIC ${TOOL_LIB_SOURCES} ${WEB_DIR}/png_unavailable.cpp)
  target_include_directories(toolslib PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(toolslib PUBLIC hostlib core)

  enable_testing()
  file(GLOB TEST_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*)
  foreach(tdir ${TEST_DIRS})
    get_filename_component(tname ${tdir} NAME)
    # The DOS program's start-up part and tools, and the XM player, are
    # native programs: checked natively only.
    if(tname STREQUAL "dos" OR tname STREQUAL "xmplay")
      continue()
    endif()
    file(GLOB tsources CONFIGURE_DEPENDS ${tdir}/*.cpp)
    set(kept)
    foreach(src ${tsources})
      file(READ ${src} text)
      if(NOT text MATCHES "BIN_DIR|run_program|std::system|program_exists|have_program|_EXIT\\(|_DEATH\\(|png_decode|open_headless_machine|host/audio_output\\.h")
        list(APPEND kept ${src})
      endif()
    endforeach()
    if(kept)
      add_executable(test_${tname} ${kept})
      target_include_directories(test_${tname} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
      target_link_libraries(test_${tname} PRIVATE toolslib hostlib core records gtest_web)
      target_compile_definitions(test_${tname} PRIVATE SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                 BIN_DIR="${CMAKE_BINARY_DIR}/bin")
      target_link_options(test_${tname} PRIVATE -sNODERAWFS=1 -sENVIRONMENT=node -sWASM_ASYNC_COMPILATION=0
                          -sINITIAL_MEMORY=256MB -sALLOW_MEMORY_GROWTH=1 -sTOTAL_STACK=8MB)
      set_target_properties(test_${tname} PROPERTIES SUFFIX .js)
      add_test(NAME test_${tname} COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:test_${tname}>)
    endif()
  endforeach()
endif()
