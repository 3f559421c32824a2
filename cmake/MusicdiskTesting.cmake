# musicdisk_add_gtest(NAME SOURCES src... [LIBS lib...] [LABELS label...])
#
# One GoogleTest executable, its cases discovered by CTest when the tests run.
# Labels pick what each build of the test script runs:
#   unit  - also runs under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan  - also runs under ThreadSanitizer
#   e2e   - end-to-end, runs only in the plain build (needs Xvfb and the tools)
#
# gtest_discover_tests loses the ';' of list-valued properties on the way to
# CTest, so the labels are joined into one ("unit-tsan", which `ctest -L unit`
# and `ctest -L tsan` both match as a regular expression) and the environment
# comes from a launcher script instead of the ENVIRONMENT property.
find_package(GTest REQUIRED)
include(GoogleTest)

# Data files the tests read (archives made by other programs); every test
# reaches them through MUSICDISK_TEST_DATA in its environment.
set(MUSICDISK_TEST_DATA ${CMAKE_SOURCE_DIR}/tests/data)
# The end-to-end tests drive the real player on a virtual X server and
# read back its screen.
find_program(XVFB Xvfb)
find_program(XDOTOOL xdotool)
find_program(IMAGEMAGICK_IMPORT import)
find_program(IMAGEMAGICK_CONVERT convert)
if(XVFB AND XDOTOOL AND IMAGEMAGICK_IMPORT AND IMAGEMAGICK_CONVERT)
  set(MUSICDISK_E2E_TOOLS_FOUND ON)
else()
  set(MUSICDISK_E2E_TOOLS_FOUND OFF)
endif()

# musicdisk_add_e2e_test(NAME SCRIPT): a script that runs the real player
# and dispack under Xvfb on a disk of its own; label e2e. Skipped, with a
# note, where the tools are missing.
function(musicdisk_add_e2e_test name script)
  if(NOT MUSICDISK_E2E_TOOLS_FOUND)
    message(STATUS "${name}: skipped (needs Xvfb, xdotool and ImageMagick)")
    return()
  endif()
  add_test(NAME ${name}
           COMMAND bash ${script} $<TARGET_FILE:musicdisk> $<TARGET_FILE:dispack>
                   $<TARGET_FILE:make_tone> "${ARCHIVE_PASSWORD}")
  set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT 180)
endfunction()

set(MUSICDISK_LSAN_SUPPRESSIONS ${CMAKE_SOURCE_DIR}/tests/lsan.supp)
set(MUSICDISK_TEST_LAUNCHER ${CMAKE_BINARY_DIR}/musicdisk-test-env.sh)
file(WRITE ${MUSICDISK_TEST_LAUNCHER} "#!/bin/sh
# Runs a test with the environment every test of this build expects.
export LSAN_OPTIONS=\"suppressions=${MUSICDISK_LSAN_SUPPRESSIONS}\"
export SDL_VIDEODRIVER=\"\${SDL_VIDEODRIVER:-offscreen}\"
export SDL_AUDIODRIVER=\"\${SDL_AUDIODRIVER:-dummy}\"
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
export MUSICDISK_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\"
export MUSICDISK_TEST_DATA=\"${MUSICDISK_TEST_DATA}\"
exec \"\$@\"
")
file(CHMOD ${MUSICDISK_TEST_LAUNCHER} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

function(musicdisk_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${MUSICDISK_TEST_LAUNCHER})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  foreach(one ${ARG_LABELS})
    set_property(GLOBAL APPEND PROPERTY MUSICDISK_TESTS_${one} ${name})
  endforeach()
  string(REPLACE ";" "-" label "${ARG_LABELS}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${label})
endfunction()

# tests_<label>: builds just the test programs of one label, so the sanitizer
# trees compile only what they run. Call once, after every folder is added.
function(musicdisk_add_label_targets)
  foreach(label unit tsan)
    get_property(targets GLOBAL PROPERTY MUSICDISK_TESTS_${label})
    if(targets)
      add_custom_target(tests_${label} DEPENDS ${targets})
    endif()
  endforeach()
endfunction()
