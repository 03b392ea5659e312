# Core files that still write packed paths with SSE2 intrinsics take them
# from SIMDe in plain C (dos/runtime/sse2/emmintrin.h): no SSE instruction
# anywhere. Call on a list of sources.
function(show_x87_sse2_shim)
  foreach(src ${ARGN})
    file(READ ${src} text)
    if(text MATCHES "#include <emmintrin\\.h>")
      # SIMDe's 16-byte vector types are passed in memory without SSE: no
      # other code calls these functions, so the ABI note does not matter.
      set_source_files_properties(${src} PROPERTIES INCLUDE_DIRECTORIES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../dos/runtime/sse2
                                  COMPILE_OPTIONS -Wno-psabi)
    endif()
  endforeach()
endfunction()
