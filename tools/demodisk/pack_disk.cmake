# Packs the demo disk: cmake -DDISPACK=... -DPASSWORD_FILE=... -DARCHIVE=...
#   -DMEMBERS="NAME=PATH|NAME=PATH..." -P pack_disk.cmake
# dispack writes the archive beside its place and renames it only when it is
# complete, so the disk folder never holds a half archive.
file(READ "${PASSWORD_FILE}" password)
set(ENV{DISPACK_PASSWORD} "${password}")
string(REPLACE "|" ";" members "${MEMBERS}")
get_filename_component(disk_dir "${ARCHIVE}" DIRECTORY)
file(MAKE_DIRECTORY "${disk_dir}")
execute_process(COMMAND "${DISPACK}" pack "${ARCHIVE}" ${members} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dispack pack failed (${status})")
endif()
