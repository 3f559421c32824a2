# The build's date and time, for the archive reader's debug log ("executable
# compiled on ... at ..."): SOURCE_DATE_EPOCH when it is set (Debian's package
# builds set it), else the time of the last commit, else a fixed date; never
# the clock, so that two builds of one source give the same bytes.
#
# The compiler turns the value into __DATE__ and __TIME__ itself (GCC reads
# SOURCE_DATE_EPOCH from its environment, in UTC), so the line keeps the format
# it always had. Taken when the tree is configured.
set(MUSICDISK_FALLBACK_EPOCH 1797379200)  # 2026-12-16, the date of the manual pages
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(MUSICDISK_BUILD_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(MUSICDISK_BUILD_EPOCH "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE MUSICDISK_BUILD_EPOCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT MUSICDISK_BUILD_EPOCH MATCHES "^[0-9]+$")
    set(MUSICDISK_BUILD_EPOCH ${MUSICDISK_FALLBACK_EPOCH})
  endif()
endif()
if(NOT MUSICDISK_BUILD_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a count of seconds, not '${MUSICDISK_BUILD_EPOCH}'")
endif()
message(STATUS "Build date: ${MUSICDISK_BUILD_EPOCH} (SOURCE_DATE_EPOCH)")

# musicdisk_use_build_date(TARGET SOURCE): compiles TARGET with that
# SOURCE_DATE_EPOCH. The value is also a definition of SOURCE (the file that
# uses the date), so that a new value recompiles that file: a launcher is not
# part of what make compares.
function(musicdisk_use_build_date target source)
  set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
               ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${MUSICDISK_BUILD_EPOCH}
               ${CMAKE_CXX_COMPILER_LAUNCHER})
  set_property(SOURCE ${source} TARGET_DIRECTORY ${target} APPEND PROPERTY
               COMPILE_DEFINITIONS MUSICDISK_BUILD_EPOCH=${MUSICDISK_BUILD_EPOCH})
endfunction()
