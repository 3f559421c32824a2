// archive_headers.h - the reader's walk of the RAR 2.x container: marker,
// main header, block search (the layout itself: rar/format/archive_layout.h).
//
// Its state lives in archive_headers.cpp; the extraction driver reads it
// through the functions below.
//
// Limits: archives up to 2^31-1 bytes (block positions are signed 32-bit);
// member names are cut to 259 bytes when read, and such a header then fails
// its CRC test. Multi-volume, SFX and RAR 1.x/3.x+ archives are not read.
#ifndef RAR_READER_ARCHIVE_HEADERS_H
#define RAR_READER_ARCHIVE_HEADERS_H

#include <cstdint>

#include "rar/format/archive_layout.h"
#include "rar/reader/archive_input.h"

namespace rar {
inline namespace reader {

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

// The walk's state, owned here and read through these: the main header and
// the file header last read, the name of that file header (NUL-terminated),
// where the block after the last one read begins, where the block last read
// begins, and the type of the block that ended the last search.
const MainHeader& main_header();
const FileHeader& file_header();
const char* header_name();
int32_t next_block_pos();
int32_t block_start();
uint8_t found_block_type();

// The archive the walk reads (a file opened "rb", or memory), opened and
// closed by the driver; null while no request runs.
bool open_archive_file(const ArchiveSource& source);
void close_archive_file();
ArchiveInput* archive_file();

// What read_archive_marker found at the start of the file.
enum class Marker : uint8_t {
  RAR,         // a RAR 2.x marker (its main header may still be short)
  TOO_SHORT,   // fewer bytes than a marker
  OLD_FORMAT,  // the marker of RAR 1.x
  UNKNOWN      // anything else: not an archive, or one the reader does not handle
};
Marker last_marker();
// What the reader took the file for, for a message ("" for RAR and TOO_SHORT).
const char* marker_text(Marker marker);

// What ended the last block search; where it ended (its block_start); the
// size of the archive as read_archive_marker found it.
ChainEnd last_chain_end();
int64_t archive_size();

// Whether the header CRC of the file header last read matched.
bool file_header_intact();

// Reads and seeks of the archive (the results of seeks are not looked at).
uint32_t file_read(ArchiveInput* file, uint8_t* buffer, uint32_t count);
void file_seek(ArchiveInput* file, long offset, int origin);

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

}  // namespace reader
}  // namespace rar

#endif
