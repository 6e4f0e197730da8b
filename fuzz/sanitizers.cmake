# Sanitizer and fuzzing instrumentation for the whole build (host C++ only).
#   TOVCU_SANITIZE=ON   AddressSanitizer + UndefinedBehaviorSanitizer on every target; any
#                       undefined behaviour aborts the process, so a test run cannot pass over it.
#   TOVCU_BUILD_FUZZ=ON the same plus libFuzzer coverage on every target, and the fuzz/ targets.
if(NOT TOVCU_SANITIZE AND NOT TOVCU_BUILD_FUZZ)
  return()
endif()
if(TOVCU_BACKEND STREQUAL "cuda")
  message(FATAL_ERROR "TOVCU_SANITIZE and TOVCU_BUILD_FUZZ need the cpu backend")
endif()
if(TOVCU_BUILD_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TOVCU_BUILD_FUZZ needs clang (libFuzzer): configure with "
                      "-DCMAKE_CXX_COMPILER=clang++, not ${CMAKE_CXX_COMPILER_ID}")
endif()

set(_tovcu_san -fsanitize=address,undefined -fno-sanitize-recover=undefined
               -fno-omit-frame-pointer)
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${_tovcu_san};-g>")
add_link_options(-fsanitize=address,undefined)
if(TOVCU_BUILD_FUZZ)
  # Coverage for every library; only the fuzz targets link the fuzzer's main.
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-fsanitize=fuzzer-no-link>")
endif()
