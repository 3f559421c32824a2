# Packs a disk: cmake -DDISPACK=... -DPASSWORD_FILE=... -DARCHIVE=...
#   -DARGUMENTS="-m|LEVEL[|--solid]|NAME=PATH|NAME=PATH..." -P pack_disk.cmake
# dispack writes the archive beside its place and renames it only when it is
# complete, so the disk folder never holds a half archive.
file(READ "${PASSWORD_FILE}" password)
set(ENV{DISPACK_PASSWORD} "${password}")
string(REPLACE "|" ";" arguments "${ARGUMENTS}")
get_filename_component(disk_dir "${ARCHIVE}" DIRECTORY)
file(MAKE_DIRECTORY "${disk_dir}")
execute_process(COMMAND "${DISPACK}" pack -q "${ARCHIVE}" ${arguments} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dispack pack failed (${status})")
endif()
