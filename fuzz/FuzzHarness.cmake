# musicdisk_add_fuzzer(NAME SOURCES src... LIBS lib...)
#
# One libFuzzer harness. Built only with MUSICDISK_BUILD_FUZZERS=ON and clang;
# scripts/fuzz.sh configures build-fuzz/ that way, with MUSICDISK_SANITIZE set
# to "address,undefined,fuzzer-no-link" so that the libraries under test carry
# the sanitizers and the coverage counters too. Without that setting only the
# harness itself is instrumented, and the fuzzer runs nearly blind.
function(musicdisk_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set(flags -fsanitize=fuzzer)
  if(NOT MUSICDISK_SANITIZE MATCHES "address")
    list(APPEND flags -fsanitize=address,undefined -fno-sanitize-recover=all)
  endif()
  target_compile_options(${name} PRIVATE ${flags} -g)
  target_link_options(${name} PRIVATE ${flags})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

function(musicdisk_fuzzers_wanted result)
  if(MUSICDISK_BUILD_FUZZERS AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()
