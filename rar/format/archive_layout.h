// archive_layout.h - the RAR 2.x container as bytes: the marker, the main
// and file headers' fixed parts, block types, flags, methods and versions,
// host systems, and the limits on names and passwords. The one copy that
// the reader and the writer share; the stream inside a member is
// rar20_format.h's.
#ifndef RAR_FORMAT_ARCHIVE_LAYOUT_H
#define RAR_FORMAT_ARCHIVE_LAYOUT_H

#include <cstdint>

namespace rar {
inline namespace format {

struct MainHeader {
  uint16_t header_crc;
  uint8_t block_type;
  uint16_t flags;
  uint16_t header_size;
  uint16_t reserved1;
  uint32_t reserved2;
};

struct FileHeader {
  uint16_t header_crc;
  uint8_t block_type;
  uint16_t flags;
  uint16_t header_size;
  uint32_t packed_size;
  uint32_t unpacked_size;
  uint8_t host_os;
  uint32_t data_crc;
  uint32_t file_time;
  uint8_t unpack_version;
  uint8_t method;
  uint16_t name_length;
  uint32_t attributes;
};

// The 7 bytes an archive starts with, and the alternative signature read the same way.
constexpr uint32_t MARKER_SIZE = 7;
constexpr uint8_t RAR_MARKER[MARKER_SIZE] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr uint8_t ALT_MARKER[MARKER_SIZE] = {'Z', 'a', 'r', 'v', 'i', 'k', '!'};
constexpr uint8_t OLD_FORMAT_MARKER[4] = {0x52, 0x45, 0x7E, 0x5E};  // RAR 1.x, "RE~^"

// Fixed parts, as read.
constexpr uint32_t MAIN_HEADER_SIZE = 13;
constexpr uint32_t FILE_HEADER_SIZE = 32;
constexpr uint32_t MIN_BLOCK_HEADER_SIZE = 7;
constexpr uint32_t MAX_NAME_LENGTH = 259;

// Block types.
constexpr uint8_t MAIN_HEAD = 0x73;
constexpr uint8_t FILE_HEAD = 0x74;
constexpr uint8_t SUB_HEAD = 0x77;

// Main header flags.
constexpr uint16_t ARCHIVE_SOLID = 0x08;

// File header flags.
constexpr uint16_t FILE_ENCRYPTED = 0x04;
constexpr uint16_t FILE_SOLID = 0x10;  // continues the solid state of the member before
// A folder's entry: all three bits of the dictionary-size field set.
constexpr uint16_t FILE_DIRECTORY = 0xE0;
constexpr uint16_t LONG_BLOCK = 0x8000;

// Methods and versions.
constexpr uint8_t METHOD_STORE = 0x30;
constexpr uint8_t MIN_UNPACK_VERSION = 13;
constexpr uint8_t UNPACK_VERSION_20 = 20;  // also the one cipher version that decrypts

// The host system a file header names: UNIX's attributes hold mode bits.
constexpr uint8_t HOST_OS_UNIX = 3;

// Member names and archive paths; passwords.
constexpr uint32_t MAX_PATH_LENGTH = 259;
constexpr uint32_t MAX_PASSWORD_LENGTH = 254;

}  // namespace format
}  // namespace rar

#endif
