// archive_headers.h - the RAR 2.x container: marker, main header, block search.
//
// Module state, shared with the extraction driver and read by the decompressor
// (file_header.flags and file_header.unpacked_size). The format constants here
// are the one copy that the reader and the archive writer share.
//
// Limits: archives up to 2^31-1 bytes (block positions are signed 32-bit);
// member names are cut to 259 bytes when read, and such a header then fails
// its CRC test. Multi-volume, SFX and RAR 1.x/3.x+ archives are not read.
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

// read_block's search mode: the type sought, plus "a sub-block ends it too".
constexpr uint32_t SEARCH_STOP_AT_SUB_BLOCK = 0x8000;

// How the last block search ended. Only a chain that ends exactly at the end
// of the file is whole: everything else means blocks were lost.
enum class ChainEnd : uint8_t {
  FOUND,             // a block of the type sought (or a sub-block that stops the search)
  END_OF_ARCHIVE,    // the file ends right where the next block would begin
  CUT,               // the file ends inside a block, or a block reaches beyond the end
  BROKEN,            // a block header under 7 bytes, or a next position not beyond it
  FILE_HEADER_SHORT  // a file header smaller than its fixed part and its name
};

extern MainHeader main_header;
extern FileHeader file_header;

extern FILE* archive_file;                     // opened and closed by the driver
extern char header_name[MAX_NAME_LENGTH + 1];  // name of the file header last read
extern int32_t next_block_pos;                 // where the block after the last one read begins
extern int32_t block_start;                    // where the block last read begins
extern uint8_t found_block_type;               // type of the block that ended the last search

// What ended the last block search; where it ended (its block_start); the
// size of the archive as read_archive_marker found it.
ChainEnd last_chain_end();
int64_t archive_size();

// Whether the header CRC of the file header last read matched.
bool file_header_intact();

uint32_t file_read(FILE* file, uint8_t* buffer, uint32_t count);
void file_seek(FILE* file, long offset, int origin);

// 1 when the driver may read on (marker and main header read, position 20);
// 0 for a short file, a short main header, or a marker it does not handle
// (the latter two with an entry in the log).
int read_archive_marker();

// Reads the fixed part of a main header (MAIN_HEAD) or of a file-style block
// header (FILE_HEAD); returns the bytes read. Bytes not read read as 0.
uint32_t read_header(uint8_t block_type);

// Finds the next block of the type in the low 8 bits of search_mode, passing
// over other types. Returns 0 at the end of the file or on a broken chain
// (a file header too small to hold its own fields and name is one);
// else the bytes read (for a file header its fixed part plus the name, the
// position after the name). A stop at a sub-block (found_block_type) leaves
// file_header as it was and the position at the sub-block.
uint32_t read_block(uint32_t search_mode);

}  // namespace rar

#endif
