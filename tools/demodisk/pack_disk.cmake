# Packs the demo disk: cmake -DDISPACK=... -DPASSWORD_FILE=... -DARCHIVE=...
#   -DSCRATCH=... -DMEMBERS="NAME=PATH|NAME=PATH..." -P pack_disk.cmake
# The archive is written beside the build first and moved into place only
# when dispack succeeds, so the disk folder never holds a half archive.
file(READ "${PASSWORD_FILE}" password)
set(ENV{DISPACK_PASSWORD} "${password}")
string(REPLACE "|" ";" members "${MEMBERS}")
file(REMOVE "${SCRATCH}")
execute_process(COMMAND "${DISPACK}" pack "${SCRATCH}" ${members} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${SCRATCH}")
  message(FATAL_ERROR "dispack pack failed (${status})")
endif()
get_filename_component(disk_dir "${ARCHIVE}" DIRECTORY)
file(MAKE_DIRECTORY "${disk_dir}")
file(RENAME "${SCRATCH}" "${ARCHIVE}")
