#include "rar/reader/archive_headers.h"

#include <cstring>

#include "common/byte_order.h"
#include "rar/format/crc32.h"
#include "rar/format/debug_log.h"

namespace rar {
inline namespace reader {
static struct {  // the walk's state, read through the functions of the header
  MainHeader main_header;
  FileHeader file_header;
  ArchiveInput input;                     // the archive, open while a request runs ...
  ArchiveInput* file;                     // ... and then pointed at here
  char header_name[MAX_NAME_LENGTH + 1];  // name of the file header last read
  int32_t next_block_pos;                 // where the block after the last one read begins
  int32_t block_start;                    // where the block last read begins
  uint8_t found_block_type;               // type of the block that ended the last search
} walk;

static uint32_t running_header_crc;
static int last_search_type = 0;
static ChainEnd chain_end = ChainEnd::END_OF_ARCHIVE;
static int64_t file_size = 0;
static bool header_intact = true;
static Marker marker_found = Marker::RAR;

ChainEnd last_chain_end() { return chain_end; }
int64_t archive_size() { return file_size; }

uint32_t file_read(ArchiveInput* file, uint8_t* buffer, uint32_t count) {
  return input_read(*file, buffer, count);
}

void file_seek(ArchiveInput* file, long offset, int origin) { input_seek(*file, offset, origin); }

using byte_order::load_le16;
using byte_order::load_le32;

// Below read_file_name, after the log entries whose lines the log shows.
static Marker classify_marker(const uint8_t* marker);

// Only a RAR 2.x marker leads on to the main header; the others are told
// apart for the caller's message (last_marker), and for the log. A file too
// short for a marker is no archive either.
int read_archive_marker() {
  file_size = input_size(*walk.file);
  uint8_t marker[MARKER_SIZE];
  marker_found = Marker::TOO_SHORT;
  if (file_read(walk.file, marker, MARKER_SIZE) < MARKER_SIZE) return 0;
  marker_found = classify_marker(marker);
  if (marker_found == Marker::RAR) return read_header(MAIN_HEAD) == MAIN_HEADER_SIZE;
  if (marker_found == Marker::OLD_FORMAT)
    debug_log_write("Attention: format as OLD detected! Can't handel archive!", __FILE__, __LINE__);
  else
    debug_log_write(
        "unknown archive type (only plain RAR supported (normal and solid archives), "
        "SFX and Volumes are NOT supported!)",
        __FILE__, __LINE__);
  // Reading on from here would walk whatever the file holds with the main
  // header of an earlier archive; the driver stops with "Not a RAR file".
  return 0;
}

static void parse_main_header(const uint8_t* b) {
  walk.main_header.header_crc = load_le16(b + 0);
  walk.main_header.block_type = b[2];
  walk.main_header.flags = load_le16(b + 3);
  walk.main_header.header_size = load_le16(b + 5);
  walk.main_header.reserved1 = load_le16(b + 7);
  walk.main_header.reserved2 = load_le32(b + 9);
}

static void parse_file_header(const uint8_t* b) {
  walk.file_header.header_crc = load_le16(b + 0);
  walk.file_header.block_type = b[2];
  walk.file_header.flags = load_le16(b + 3);
  walk.file_header.header_size = load_le16(b + 5);
  walk.file_header.packed_size = load_le32(b + 7);
  walk.file_header.unpacked_size = load_le32(b + 11);
  walk.file_header.host_os = b[15];
  walk.file_header.data_crc = load_le32(b + 16);
  walk.file_header.file_time = load_le32(b + 20);
  walk.file_header.unpack_version = b[24];
  walk.file_header.method = b[25];
  walk.file_header.name_length = load_le16(b + 26);
  walk.file_header.attributes = load_le32(b + 28);
}

uint32_t read_header(uint8_t block_type) {
  uint8_t buffer[FILE_HEADER_SIZE];
  memset(buffer, 0, sizeof buffer);
  uint32_t size = block_type == MAIN_HEAD ? MAIN_HEADER_SIZE : FILE_HEADER_SIZE;
  uint32_t count = file_read(walk.file, buffer, size);
  if (block_type == MAIN_HEAD)
    parse_main_header(buffer);
  else
    parse_file_header(buffer);
  // Everything after the CRC field itself.
  running_header_crc = crc32_update(0xFFFFFFFF, buffer + 2, size - 2);
  return count;
}

// Sets next_block_pos from the block header just read; 0 when the chain is
// broken: a header shorter than its own fields, or a next position that does
// not lie beyond the block or beyond what a signed 32-bit offset holds.
static int locate_next_block() {
  if (walk.file_header.header_size < MIN_BLOCK_HEADER_SIZE) return 0;
  int64_t next = int64_t(walk.block_start) + walk.file_header.header_size;
  if (walk.file_header.flags & LONG_BLOCK) next += walk.file_header.packed_size;
  if (next > INT32_MAX || next <= walk.block_start) return 0;
  walk.next_block_pos = int32_t(next);
  return 1;
}

static uint32_t read_file_name() {
  FileHeader& h = walk.file_header;
  if (h.name_length > MAX_NAME_LENGTH) h.name_length = MAX_NAME_LENGTH;
  uint8_t* name = reinterpret_cast<uint8_t*>(walk.header_name);
  memset(name, 0, sizeof walk.header_name);
  file_read(walk.file, name, h.name_length);
  header_intact = (~crc32_update(running_header_crc, name, h.name_length) & 0xFFFF) == h.header_crc;
  if (!header_intact) debug_log_write("file header broken", __FILE__, __LINE__);
  return h.name_length;
}

const MainHeader& main_header() { return walk.main_header; }
const FileHeader& file_header() { return walk.file_header; }
const char* header_name() { return walk.header_name; }
int32_t next_block_pos() { return walk.next_block_pos; }
int32_t block_start() { return walk.block_start; }
uint8_t found_block_type() { return walk.found_block_type; }
bool file_header_intact() { return header_intact; }
ArchiveInput* archive_file() { return walk.file; }

bool open_archive_file(const ArchiveSource& source) {
  walk.file = input_open(walk.input, source) ? &walk.input : nullptr;
  return walk.file != nullptr;
}

// Closing twice is harmless.
void close_archive_file() {
  input_close(walk.input);
  walk.file = nullptr;
}

static Marker classify_marker(const uint8_t* marker) {
  if (memcmp(marker, RAR_MARKER, MARKER_SIZE) == 0 || memcmp(marker, ALT_MARKER, MARKER_SIZE) == 0)
    return Marker::RAR;
  if (memcmp(marker, OLD_FORMAT_MARKER, sizeof OLD_FORMAT_MARKER) == 0) return Marker::OLD_FORMAT;
  return Marker::UNKNOWN;
}

Marker last_marker() { return marker_found; }

const char* marker_text(Marker marker) {
  switch (marker) {
    case Marker::OLD_FORMAT:
      return "a RAR 1.x archive, which is not read";
    case Marker::UNKNOWN:
      return "unknown archive type: only plain RAR archives are read, not self-extracting ones or "
             "volumes";
    default:
      return "";
  }
}

// Why a search that found nothing ended, from how much of a block was there.
static ChainEnd end_without_block(uint32_t count) {
  if (count == 0 && walk.block_start == file_size) return ChainEnd::END_OF_ARCHIVE;
  if (count < MIN_BLOCK_HEADER_SIZE) return ChainEnd::CUT;
  return ChainEnd::BROKEN;
}

// A real file header holds its fixed part and its name; one that claims less
// overlaps whatever follows it (the next header, its own data) and would
// turn every few bytes of an archive into a member.
static bool file_header_fits() {
  return walk.file_header.header_size >= FILE_HEADER_SIZE + uint32_t(walk.file_header.name_length);
}

uint32_t read_block(uint32_t search_mode) {
  FileHeader saved = walk.file_header;
  int sought = int(search_mode & 0xFF);
  bool sub_blocks_stop = (search_mode & SEARCH_STOP_AT_SUB_BLOCK) != 0;
  uint32_t count;
  chain_end = ChainEnd::FOUND;
  for (;;) {
    int64_t position = input_tell(*walk.file);
    if (position < 0 || position > INT32_MAX) {
      chain_end = ChainEnd::CUT;
      return 0;
    }
    walk.block_start = int32_t(position);
    count = read_header(FILE_HEAD);
    if (count != 0 && !locate_next_block()) {
      chain_end = end_without_block(count);
      return 0;
    }
    if (count > 0 && sought != SUB_HEAD) last_search_type = sought;
    if (count == 0 || walk.file_header.block_type == sought) break;
    if (walk.file_header.block_type == SUB_HEAD && sub_blocks_stop && last_search_type == sought)
      break;
    file_seek(walk.file, walk.next_block_pos, SEEK_SET);
  }
  walk.found_block_type = walk.file_header.block_type;
  if (count == 0) chain_end = end_without_block(count);
  if (sought == FILE_HEAD && walk.found_block_type == FILE_HEAD && count > 0) {
    if (file_header_fits()) return count + read_file_name();
    chain_end = ChainEnd::FILE_HEADER_SHORT;
    count = 0;
  }
  walk.file_header = saved;
  file_seek(walk.file, walk.block_start, SEEK_SET);
  return count;
}

}  // namespace reader
}  // namespace rar
