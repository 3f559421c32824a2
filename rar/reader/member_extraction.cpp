#include "rar/reader/member_extraction.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "rar/reader/archive_headers.h"
#include "rar/format/crc32.h"
#include "rar/format/debug_log.h"
#include "rar/decoder/lz_unpack.h"
#include "rar/reader/decrypt_ahead.h"
#include "rar/format/rar20_cipher.h"
#include "rar/reader/reader_memory.h"
#include "rar/reader/reader_testing.h"

namespace rar {
inline namespace reader {
static int member_wanted = 0;                    // the member being decoded is the one asked for
static uint8_t* member_output = nullptr;         // its buffer (whole-block path)
static uint32_t* member_output_count = nullptr;  // bytes delivered so far

static char wanted_name[MAX_PATH_LENGTH + 1];
static char archive_path[MAX_PATH_LENGTH + 1];
static char password_copy[MAX_PASSWORD_LENGTH + 1];
static uint8_t* window = nullptr;
static uint32_t member_output_size = 0;  // what member_output holds, for the failure line
static uint32_t packed_remaining = 0;
static int crypt_version = 0;
static Reason reason = Reason::NONE;       // why the last request, or member, failed
static DataFault fault = DataFault::NONE;  // what the data check of a failed member found
static bool walking_headers = false;       // a header walk, not an extraction

// The streaming walk: its sink (null for the whole-block path), the running CRC-32
// and byte count of the member it streams, and whether the sink gave up on it.
static MemberSink* sink = nullptr;
static uint32_t streamed_crc = 0;
static uint32_t streamed_count = 0;
static int sink_gave_up = 0;

// Stored members stream through this buffer of whole cipher blocks: decryption runs on.
constexpr uint32_t STORED_CHUNK_SIZE = 0x10000;
static_assert(STORED_CHUNK_SIZE % RAR20_BLOCK_SIZE == 0, "stored chunks hold whole cipher blocks");
static uint8_t stored_chunk[STORED_CHUNK_SIZE];

static void log_message(const char* message, unsigned line) {
  debug_log_write(message, __FILE__, line);
}

// A failure: its entry in the log and its reason as a value.
static int fail_with(Reason why, const char* message, unsigned line) {
  reason = why;
  log_message(message, line);
  return 0;
}

Reason last_reason() { return reason; }

const char* reason_text(Reason why) {
  switch (why) {
    case Reason::NONE:
      return "no failure";
    case Reason::REQUEST_REFUSED:
      return "a name, path or password is too long";
    case Reason::CANNOT_OPEN:
      return "the archive cannot be opened";
    case Reason::NOT_RAR:
      return "not a RAR 2.x archive";
    case Reason::MAIN_HEADER_SHORT:
      return "the archive's main header is damaged";
    case Reason::NO_MEMORY:
      return "out of memory";
    case Reason::NOT_FOUND:
      return "not in the archive";
    case Reason::ARCHIVE_CUT:
      return "the archive is cut short";
    case Reason::CHAIN_BROKEN:
      return "the archive's block chain is broken";
    case Reason::FILE_HEADER_SHORT:
      return "a file header is damaged (too short)";
    case Reason::SUB_BLOCK:
      return "a sub-block, which the player does not read past";
    case Reason::MEMBER_TOO_LARGE:
      return "the member is over the player's 512 MiB limit";
    case Reason::UNKNOWN_METHOD:
      return "an unknown compression method";
    case Reason::OLD_CIPHER:
      return "RAR 1.5 encryption, which is not supported";
    case Reason::CRC_MISMATCH:
      return "damaged data (CRC-32 mismatch)";
    case Reason::WRONG_PASSWORD:
      return "wrong password or damaged data";
    case Reason::NO_PASSWORD:
      return "encrypted, and no password was given";
    case Reason::OUTPUT_REFUSED:
      return "the output could not be written";
  }
  return "unknown";
}

// What a block search that found no block says about the archive.
static Reason chain_reason(ChainEnd end) {
  switch (end) {
    case ChainEnd::CUT:
      return Reason::ARCHIVE_CUT;
    case ChainEnd::BROKEN:
      return Reason::CHAIN_BROKEN;
    case ChainEnd::FILE_HEADER_SHORT:
      return Reason::FILE_HEADER_SHORT;
    default:
      return Reason::NOT_FOUND;
  }
}

// An entry built from a format; the request's names in it may be long.
static void log_printf(unsigned line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  char* message = length >= 0 ? static_cast<char*>(malloc(size_t(length) + 1)) : nullptr;
  if (!message) return;
  va_start(args, format);
  vsnprintf(message, size_t(length) + 1, format, args);
  va_end(args);
  log_message(message, line);
  free(message);
}

// The path forms of the entry points: a file, read as any other source.
int rar_get_member(uint8_t** bytes_out, uint32_t* count_out, const char* name, const char* path,
                   const char* password) {
  return rar_get_member(bytes_out, count_out, name, archive_at(path), password);
}

int rar_stream_members(const char* path, const char* password, MemberSink& member_sink) {
  return rar_stream_members(archive_at(path), password, member_sink);
}

int rar_walk_headers(const char* path, HeaderVisitor& visitor, int64_t& stop_offset) {
  return rar_walk_headers(archive_at(path), visitor, stop_offset);
}

static bool is_data_failure(Reason why) {
  return why == Reason::CRC_MISMATCH || why == Reason::WRONG_PASSWORD ||
         why == Reason::NO_PASSWORD || why == Reason::OLD_CIPHER;
}

void keep_log_file_closed() { debug_log_skip_first_open(); }

bool extraction_is_idle() {
  for (char c : password_copy)
    if (c) return 0;
  return !archive_file() && !window && !member_output && !sink;
}

static bool deliver_member_bytes(const uint8_t* bytes, uint32_t count) {
  if (!sink) {
    memcpy(member_output + *member_output_count, bytes, count);
    *member_output_count += count;
    return true;
  }
  if (sink_gave_up) return false;
  streamed_crc = crc32_update(streamed_crc, bytes, count);
  streamed_count += count;
  if (sink->write(bytes, count)) return true;
  // A sink that gives up ends the decoding (false).
  sink_gave_up = 1;
  return false;
}

static uint32_t read_packed(uint8_t* buffer, uint32_t count) {
  uint32_t got = 0;
  if (count != 0) {
    if (count > packed_remaining) count = packed_remaining;
    if (!archive_file()) return 0;
    got = decrypting_ahead() ? take_ahead(buffer, count) : file_read(archive_file(), buffer, count);
    packed_remaining -= got;
  }
  if (crypt_version == 0) return got;
  if (crypt_version < UNPACK_VERSION_20) {
    log_message("Old Crypt() not supported!", __LINE__);
    return got;
  }
  if (!decrypting_ahead()) rar20_decrypt_blocks(buffer, got);
  return got;
}

// An encrypted member's size need not be a whole number of cipher blocks,
// while its packed data is. The whole blocks go straight into the member
// buffer; the last one is read whole into room of its own and cut.
static uint32_t copy_encrypted_tail(uint32_t size) {
  uint32_t whole = size - size % RAR20_BLOCK_SIZE;
  uint32_t got = read_packed(member_output, whole);
  if (got < whole || whole == size) return got;
  uint8_t last_block[RAR20_BLOCK_SIZE];
  uint32_t tail = read_packed(last_block, RAR20_BLOCK_SIZE);
  if (tail > size - whole) tail = size - whole;
  memcpy(member_output + whole, last_block, tail);
  return whole + tail;
}

// The whole-block path reads a stored member with one read of its size.
static void copy_stored_member() {
  if (!member_output) return;
  uint32_t size = file_header().unpacked_size;
  if (crypt_version >= UNPACK_VERSION_20)
    *member_output_count = copy_encrypted_tail(size);
  else
    *member_output_count = read_packed(member_output, size);
}

// The streaming path reads it in bounded chunks; an encrypted member's last
// block is read whole and cut to the member's size.
static void stream_stored_member() {
  if (!member_wanted) return;
  uint32_t left = file_header().unpacked_size;
  while (left > 0 && !sink_gave_up) {
    uint32_t want = left < STORED_CHUNK_SIZE ? left : STORED_CHUNK_SIZE;
    if (crypt_version >= UNPACK_VERSION_20)
      want = (want + RAR20_BLOCK_SIZE - 1) / RAR20_BLOCK_SIZE * RAR20_BLOCK_SIZE;
    uint32_t got = read_packed(stored_chunk, want);
    uint32_t take = got < left ? got : left;
    if (take > 0) deliver_member_bytes(stored_chunk, take);
    left -= take;
    if (got < want) break;  // the archive ended inside the member
  }
}

// A large member buffer is written once from end to end, so most of its
// cost is the page faults of that first touch: huge pages (where the system
// offers them on request) take one fault per 2 MiB instead of per 4 KiB.
static void prefer_huge_pages(uint8_t* bytes, size_t size) {
#ifdef MADV_HUGEPAGE
  const uintptr_t huge_page = uintptr_t(2) << 20;
  uintptr_t begin = (uintptr_t(bytes) + huge_page - 1) & ~(huge_page - 1);
  uintptr_t end = (uintptr_t(bytes) + size) & ~(huge_page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)bytes;
  (void)size;
#endif
}

static int start_member_output() {
  sink_gave_up = 0;  // also after a walk whose sink gave up on its last member
  if (sink) {
    streamed_crc = 0xFFFFFFFF;
    streamed_count = 0;
    member_output_count = &streamed_count;
    return 1;
  }
  // Not zero-filled: the bytes are written once, by the decoder or the
  // stored copy, and the CRC check reads them only when all of them came.
  uint32_t size = file_header().unpacked_size;
  if (size > member_size_limit()) {
    reason = Reason::MEMBER_TOO_LARGE;
    log_printf(__LINE__, "Member of %u Bytes refused - larger than %u Bytes.", unsigned(size),
               unsigned(member_size_limit()));
    return 0;
  }
  member_output = static_cast<uint8_t*>(malloc(size ? size : 1));
  if (!member_output)
    return fail_with(Reason::NO_MEMORY, "can't allocate memory for the file decompression",
                     __LINE__);
  member_output_size = size;
  *member_output_count = 0;
  prefer_huge_pages(member_output, size);
  return 1;
}

// Why a member's data failed its check (no password check in RAR 2.0: see Reason).
static Reason data_failure(bool complete, bool overran) {
  fault = overran ? DataFault::OVERRUN : complete ? DataFault::CRC_MISMATCH : DataFault::SHORT;
  if (!(file_header().flags & FILE_ENCRYPTED)) return Reason::CRC_MISMATCH;
  if (crypt_version == 0) return Reason::NO_PASSWORD;
  return crypt_version < UNPACK_VERSION_20 ? Reason::OLD_CIPHER : Reason::WRONG_PASSWORD;
}

static int process_member() {
  if (file_header().unpack_version < MIN_UNPACK_VERSION ||
      file_header().unpack_version > UNPACK_VERSION_20)
    return fail_with(Reason::UNKNOWN_METHOD, "unknown compression method", __LINE__);
  // Decrypted only when encrypted and a password was given; the unpack version picks the cipher.
  bool keyed = password_copy[0] && (file_header().flags & FILE_ENCRYPTED);
  crypt_version = keyed ? file_header().unpack_version : 0;
  if (keyed) rar20_set_key(password_copy);
  packed_remaining = file_header().packed_size;
  bool stored = file_header().method == METHOD_STORE;
  if (!stored && crypt_version >= UNPACK_VERSION_20)
    decrypt_ahead_start(archive_file(), packed_remaining);
  bool overran =
      !stored &&
      unpack_member(window, {read_packed, member_wanted ? deliver_member_bytes : nullptr,
                             member_wanted ? member_output : nullptr, member_output_count,
                             file_header().unpacked_size,
                             (file_header().flags & FILE_SOLID) != 0}) == UnpackEnd::OVERRUN;
  if (stored) sink ? stream_stored_member() : copy_stored_member();
  decrypt_ahead_stop();
  if (!member_wanted) return 1;
  if (sink_gave_up) {
    reason = Reason::OUTPUT_REFUSED;  // the sink knows why
    return 0;
  }
  // Fewer bytes than the header claims is damage even where the rest matches the CRC; the
  // count first also spares a CRC over gigabytes a lying size asked for (never read unwritten).
  bool complete = *member_output_count == file_header().unpacked_size;
  uint32_t crc = !complete ? 0
                 : sink    ? streamed_crc
                           : crc32_update(0xFFFFFFFF, member_output, file_header().unpacked_size);
  if (!complete || ~crc != file_header().data_crc) {
    return fail_with(data_failure(complete, overran),
                     "CRC32 error - file couldn't be decompressed correctly!", __LINE__);
  }
  return 1;
}

// Whether the member under the last header read is one the caller wants.
static bool member_is_wanted() {
  return sink ? sink->wants() : compare_member_names(wanted_name, header_name()) == 0;
}

// The whole-block path: 1 when the wanted member was delivered; 0 at the
// first failure, and when the block chain ends before it. The streaming
// path: 1 when the chain ended at the end of the file; a wanted member's
// failure goes to its sink and ends the walk only in a solid archive.
static int walk_members() {
  bool solid = (main_header().flags & ARCHIVE_SOLID) != 0;
  for (;;) {
    if (read_block(FILE_HEAD | SEARCH_STOP_AT_SUB_BLOCK) == 0) {
      reason = chain_reason(last_chain_end());
      return sink != nullptr && reason == Reason::NOT_FOUND;
    }
    if (found_block_type() == SUB_HEAD)
      return fail_with(Reason::SUB_BLOCK, "Sorry, sub-headers not supported.", __LINE__);
    bool wanted = member_is_wanted();
    member_wanted = wanted;
    if (wanted && !start_member_output()) return 0;
    int ok = wanted || solid ? process_member() : 1;
    if (wanted && sink) sink->done(ok);
    if (!ok && (!sink || solid)) return 0;
    file_seek(archive_file(), next_block_pos(), SEEK_SET);
    if (wanted && !sink) return 1;
  }
}

// The archive belongs to the walk's room (archive_headers.cpp), which opens
// and closes its input (a file, or memory); the driver decides when. Every
// request closes it before it returns, whatever happened: twice is harmless.
static void close_archive() { close_archive_file(); }

// Opens the archive and reads its marker and main header; 0 (archive closed)
// when either fails. The tool's walks also refuse a main header smaller than
// its own fields: passing over a negative rest would read the main header
// again as blocks.
static int open_archive(const ArchiveSource& source) {
  bool opened = open_archive_file({archive_path, source.bytes, source.size, source.in_memory});
  if (!opened) return fail_with(Reason::CANNOT_OPEN, "Error opening file.", __LINE__);
  if (!read_archive_marker()) {
    close_archive();
    return fail_with(Reason::NOT_RAR, "Not a RAR file", __LINE__);
  }
  if ((sink || walking_headers) && main_header().header_size < MAIN_HEADER_SIZE) {
    close_archive();
    reason = Reason::MAIN_HEADER_SHORT;
    return 0;
  }
  return 1;
}

static void skip_rest_of_main_header() {
  file_seek(archive_file(), long(main_header().header_size) - long(MAIN_HEADER_SIZE), SEEK_CUR);
}

// Opens the archive and runs the walk; the window and the archive are
// released before it returns.
static int extract_member(const ArchiveSource& source) {
  member_wanted = 0;
  if (!open_archive(source)) return 0;
  // Zero-filled: a solid continuation decoded first in an extraction must
  // find an empty window, not heap garbage (or an earlier request's bytes).
  window = take_window();
  if (!window)
    return fail_with(Reason::NO_MEMORY, "Can't allocate memory for decompression!", __LINE__);
  use_zeroed_window(window);
  skip_rest_of_main_header();
  int result = walk_members();
  give_back_window(window);
  window = nullptr;
  close_archive();
  return result;
}

// Copies the request into the fixed buffers, or refuses it with an entry.
// A streaming request names no member.
static int accept_request(const char* name, const char* path, const char* password) {
  if (name && strlen(name) > MAX_PATH_LENGTH)
    return fail_with(Reason::REQUEST_REFUSED,
                     "Member name longer than 259 bytes - request refused.", __LINE__);
  if (strlen(path) > MAX_PATH_LENGTH)
    return fail_with(Reason::REQUEST_REFUSED,
                     "Archive path longer than 259 bytes - request refused.", __LINE__);
  if (password && strlen(password) > MAX_PASSWORD_LENGTH)
    return fail_with(Reason::REQUEST_REFUSED, "Password longer than 254 bytes - request refused.",
                     __LINE__);
  strcpy(wanted_name, name ? name : "");
  strcpy(archive_path, path);
  if (password) strcpy(password_copy, password);
  return 1;
}

static void wipe_password() {
  volatile char* p = password_copy;
  for (size_t i = 0; i < sizeof password_copy; i++) p[i] = 0;
}

// What every request does first: the log on the first request of the run,
// and the CRC-32 table.
static void begin_request() {
  reason = Reason::NONE;
  // Created fresh once a run, so that it tells of this run only; never in
  // a tool that words the reasons itself (keep_log_file_closed) or a test
  // that keeps a log of its own.
  if (debug_log_first_request()) debug_log_open(DEBUG_LOG_PATH);
  crc32_build_table();
}

// What every request does last, whatever happened: nothing stays open or held.
static void end_request() {
  wipe_password();
  close_archive();
  give_back_window(window);
  window = nullptr;
}

int rar_get_member(uint8_t** bytes_out, uint32_t* count_out, const char* name,
                   const ArchiveSource& source, const char* password) {
  begin_request();
  member_output = nullptr;
  member_output_size = 0;
  member_output_count = count_out;
  log_printf(__LINE__, "Extracting >%s< from archive >%s<", name, source.path);

  int result = accept_request(name, source.path, password) && extract_member(source);

  end_request();
  if (result) {
    log_printf(__LINE__, "Extracted %u Bytes.", unsigned(*count_out));
  } else {
    free(member_output);
    member_output = nullptr;
    *count_out = 0;
    log_printf(__LINE__, "Error - couldn't extract >%s< and allocated %u Bytes of unused memory!",
               name, unsigned(member_output_size));
  }
  *bytes_out = member_output;
  member_output = nullptr;
  return result;
}

int rar_stream_members(const ArchiveSource& source, const char* password, MemberSink& member_sink) {
  begin_request();
  log_printf(__LINE__, "Streaming members of archive >%s<", source.path);
  sink = &member_sink;
  int result = accept_request(nullptr, source.path, password) && extract_member(source);
  sink = nullptr;
  member_output_count = nullptr;
  end_request();
  if (result) reason = Reason::NONE;
  log_printf(__LINE__,
             result ? "Walked archive >%s<." : "Error - walk of archive >%s< ended early!",
             source.path);
  return result;
}

// Like the member walks, but every block is only looked at: members' data
// are passed over and sub-blocks do not stop it.
static int walk_header_chain(HeaderVisitor& visitor, int64_t& stop_offset) {
  for (;;) {
    if (read_block(FILE_HEAD | SEARCH_STOP_AT_SUB_BLOCK) == 0) {
      stop_offset = block_start();
      reason = chain_reason(last_chain_end());
      return reason == Reason::NOT_FOUND;
    }
    if (found_block_type() == SUB_HEAD)
      visitor.sub_block(block_start());
    else
      visitor.member(block_start());
    file_seek(archive_file(), next_block_pos(), SEEK_SET);
  }
}

int rar_walk_headers(const ArchiveSource& source, HeaderVisitor& visitor, int64_t& stop_offset) {
  begin_request();
  walking_headers = true;
  stop_offset = 0;
  int result = accept_request(nullptr, source.path, nullptr) && open_archive(source);
  if (result) {
    skip_rest_of_main_header();
    result = walk_header_chain(visitor, stop_offset);
  }
  walking_headers = false;
  end_request();
  if (result) reason = Reason::NONE;
  return result;
}

// After the log entries above (whose lines the log shows), so that they stay where they are.

DataFault last_data_fault() { return is_data_failure(reason) ? fault : DataFault::NONE; }

const char* data_fault_text(DataFault found) {
  switch (found) {
    case DataFault::NONE:
      return "";
    case DataFault::OVERRUN:
      return "the packed data decodes to more than the member's size";
    case DataFault::SHORT:
      return "the data ends before the member's size";
    case DataFault::CRC_MISMATCH:
      return "CRC32 error - file couldn't be decompressed correctly!";
  }
  return "";
}

}  // namespace reader
}  // namespace rar
