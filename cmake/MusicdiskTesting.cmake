# musicdisk_add_gtest(NAME SOURCES src... [LIBS lib...] [LABELS label...])
#
# One GoogleTest executable, its cases discovered by CTest when the tests run.
# Labels pick what each build of the test script runs:
#   unit  - also runs under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan  - also runs under ThreadSanitizer
#   e2e   - end-to-end, runs only in the plain build (needs Xvfb and the tools)
find_package(GTest REQUIRED)
include(GoogleTest)

set(MUSICDISK_LSAN_SUPPRESSIONS ${CMAKE_SOURCE_DIR}/tests/lsan.supp)

function(musicdisk_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES
      LABELS "${ARG_LABELS}"
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${MUSICDISK_LSAN_SUPPRESSIONS};SDL_VIDEODRIVER=offscreen;SDL_AUDIODRIVER=dummy;DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent;MUSICDISK_SOURCE_DIR=${CMAKE_SOURCE_DIR};MUSICDISK_SHARED_DATA=${CMAKE_SOURCE_DIR}/../shared/data")
endfunction()
