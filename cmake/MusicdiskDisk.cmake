# The disk the player is built with: a disk folder, a manifest disk.toml
# beside its tracks. MUSICDISK_DISK names it; empty, the demo disk, whose
# folder is assembled in the build tree (its manifest and credits from
# tools/demodisk/disk, its tracks rendered by demodisk-generate during the
# build).
#
# disk-generate reads the manifest when the build is configured: a broken
# folder stops the configuration with each fault at its file and line. It
# writes the playlist, the window title, the credits and where the buttons
# and the scroller lie into ${MUSICDISK_GENERATED_DIR}/disk, for the
# player's sources to include, and the manifest's values as DISK_* variables
# (disk.cmake) for the skin, the archive and the package. A change to the
# manifest, the credits or the artwork reconfigures; a file is rewritten
# only when its content changes, so only what depends on it is built again.
set(MUSICDISK_DISK "" CACHE PATH
    "A disk folder (disk.toml beside its tracks) to build the player with; empty: the demo disk")
set(MUSICDISK_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(disk_out ${MUSICDISK_GENERATED_DIR}/disk)
file(MAKE_DIRECTORY ${disk_out})
include_directories(${MUSICDISK_GENERATED_DIR})

set(DEMODISK_TRACK_DIR ${CMAKE_BINARY_DIR}/demodisk-tracks CACHE INTERNAL
    "Where the build renders the demo disk's tracks; the demo disk's folder")
set(generate_flags)
# MUSICDISK_DISK_TRACKS_MADE_BY: how the build makes the tracks of an
# in-tree disk whose music is rendered, not committed: "demo" (the demo
# disk), "example" (examples/sunrise); empty for an author's folder, which
# holds its track files.
set(MUSICDISK_DISK_TRACKS_MADE_BY "")
if(MUSICDISK_DISK)
  get_filename_component(MUSICDISK_DISK_FOLDER "${MUSICDISK_DISK}" ABSOLUTE)
  set(MUSICDISK_DISK_IS_DEMO OFF)
  if(MUSICDISK_DISK_FOLDER STREQUAL "${CMAKE_SOURCE_DIR}/examples/sunrise")
    set(MUSICDISK_DISK_TRACKS_MADE_BY example)
    set(example_copy ${CMAKE_BINARY_DIR}/example-disk)
    foreach(file disk.toml credits.txt)
      configure_file(${MUSICDISK_DISK_FOLDER}/${file} ${example_copy}/${file} COPYONLY)
    endforeach()
    set(MUSICDISK_DISK_FOLDER ${example_copy})
    set(generate_flags --tracks-made-later)
  endif()
else()
  set(MUSICDISK_DISK_FOLDER ${DEMODISK_TRACK_DIR})
  set(MUSICDISK_DISK_IS_DEMO ON)
  set(MUSICDISK_DISK_TRACKS_MADE_BY demo)
  foreach(file disk.toml credits.txt)
    configure_file(${CMAKE_SOURCE_DIR}/tools/demodisk/disk/${file} ${DEMODISK_TRACK_DIR}/${file}
                   COPYONLY)
  endforeach()
  set(generate_flags --tracks-made-later)
endif()

# The generator is compiled here, with the host's compiler, because the
# build's own targets do not exist yet.
find_package(PkgConfig REQUIRED)
pkg_check_modules(DISK_TOML REQUIRED tomlplusplus)
pkg_check_modules(DISK_PNG REQUIRED libpng)
set(generator_sources
    ${CMAKE_SOURCE_DIR}/tools/diskfolder/disk_generate.cpp
    ${CMAKE_SOURCE_DIR}/tools/diskfolder/disk_manifest.cpp
    ${CMAKE_SOURCE_DIR}/resources/artwork.cpp
    ${CMAKE_SOURCE_DIR}/common/atomic_file.cpp)
set(generator_headers
    ${CMAKE_SOURCE_DIR}/tools/diskfolder/disk_manifest.h
    ${CMAKE_SOURCE_DIR}/resources/artwork.h
    ${CMAKE_SOURCE_DIR}/resources/skin_layout.h
    ${CMAKE_SOURCE_DIR}/common/atomic_file.h
    ${CMAKE_SOURCE_DIR}/playback/track_loader.h)
set(generator ${CMAKE_BINARY_DIR}/disk-generate)
set(rebuild_generator OFF)
foreach(source IN LISTS generator_sources generator_headers)
  if(NOT EXISTS ${generator} OR ${source} IS_NEWER_THAN ${generator})
    set(rebuild_generator ON)
  endif()
endforeach()
if(rebuild_generator)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -O1 ${DISK_TOML_CFLAGS} ${DISK_PNG_CFLAGS}
            -I${CMAKE_SOURCE_DIR} ${generator_sources} -o ${generator} ${DISK_TOML_LDFLAGS}
            ${DISK_PNG_LDFLAGS}
    RESULT_VARIABLE status
    ERROR_VARIABLE output OUTPUT_VARIABLE output)
  if(NOT status EQUAL 0)
    file(REMOVE ${generator})
    message(FATAL_ERROR "cannot compile disk-generate:\n${output}")
  endif()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${generator_sources} ${generator_headers} ${MUSICDISK_DISK_FOLDER}/disk.toml)

execute_process(
  COMMAND ${generator} ${generate_flags} ${MUSICDISK_DISK_FOLDER} ${disk_out}
  RESULT_VARIABLE status
  ERROR_VARIABLE faults)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The disk folder ${MUSICDISK_DISK_FOLDER} cannot be built:\n${faults}")
endif()
include(${disk_out}/disk.cmake)
# The pictures are checked against the layout here too, so a changed one
# reconfigures.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DISK_CREDITS_SOURCE}
             ${DISK_ARTWORK_FILES})
set(MUSICDISK_DISK_CREDITS ${disk_out}/credits.txt)
message(STATUS "Disk: ${DISK_TITLE} (${DISK_ID} ${DISK_VERSION}) from ${MUSICDISK_DISK_FOLDER}")
