// archive_headers.h - the RAR 2.x container: marker, main header, block search.
//
// Module state, shared with the extraction driver and read by the decompressor
// (file_header.flags and file_header.unpacked_size).
#ifndef MUSICDISK_RAR_ARCHIVE_HEADERS_H
#define MUSICDISK_RAR_ARCHIVE_HEADERS_H

#include <cstdint>
#include <cstdio>

namespace rar {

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

// File header flags.
constexpr uint16_t FILE_ENCRYPTED = 0x04;
constexpr uint16_t FILE_SOLID = 0x10;  // continues the solid state of the member before
constexpr uint16_t LONG_BLOCK = 0x8000;

extern MainHeader main_header;
extern FileHeader file_header;

}  // namespace rar

#endif
