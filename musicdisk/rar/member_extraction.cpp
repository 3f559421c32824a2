#include "musicdisk/rar/member_extraction.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "musicdisk/rar/archive_headers.h"
#include "musicdisk/rar/crc32.h"
#include "musicdisk/rar/debug_log.h"
#include "musicdisk/rar/lz_unpack.h"
#include "musicdisk/rar/rar20_cipher.h"
#include "musicdisk/rar/rar_testing.h"

namespace rar {

int member_wanted = 0;
uint8_t* member_output = nullptr;
uint32_t* member_output_count = nullptr;

static char wanted_name[MAX_PATH_LENGTH + 1];
static char archive_path[MAX_PATH_LENGTH + 1];
static char password_copy[MAX_PASSWORD_LENGTH + 1];
static uint8_t* window = nullptr;
static uint32_t member_output_size = 0;  // what member_output holds, for the failure line
static uint32_t packed_remaining = 0;
static int crypt_version = 0;

// The streaming walk: its sink (null for the whole-block path), the running
// CRC-32 and byte count of the member it streams, and whether the sink gave
// up on that member.
static MemberSink* sink = nullptr;
static uint32_t streamed_crc = 0;
static uint32_t streamed_count = 0;
static int sink_gave_up = 0;

// Stored members are streamed through this buffer: a whole number of cipher
// blocks, so that decryption runs on from one read to the next.
constexpr uint32_t STORED_CHUNK_SIZE = 0x10000;
static_assert(STORED_CHUNK_SIZE % RAR20_BLOCK_SIZE == 0, "stored chunks hold whole cipher blocks");
static uint8_t stored_chunk[STORED_CHUNK_SIZE];

static void log_message(const char* message, unsigned line) {
  debug_log_write(message, __FILE__, line);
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

static char* upper_case_in_place(char* text) {
  for (char* p = text; *p; p++)
    if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
  return text;
}

static void normalise_name(char* copy, const char* name, size_t room) {
  strncpy(copy, name, room - 1);
  copy[room - 1] = 0;
  for (char* p = copy; *p; p++)
    if (*p == '\\' || *p == '/') *p = '_';
  upper_case_in_place(copy);
}

int compare_member_names(const char* wanted, const char* found) {
  char a[512], b[512];
  normalise_name(a, wanted, sizeof a);
  normalise_name(b, found, sizeof b);
  return strcmp(a, b);  // compares as unsigned char
}

bool extraction_is_idle() {
  for (char c : password_copy)
    if (c) return 0;
  return !archive_file && !window && !member_output && !sink;
}

void deliver_member_bytes(const uint8_t* bytes, uint32_t count) {
  if (!sink) {
    memcpy(member_output + *member_output_count, bytes, count);
    *member_output_count += count;
    return;
  }
  if (sink_gave_up) return;
  streamed_crc = crc32_update(streamed_crc, bytes, count);
  streamed_count += count;
  if (!sink->write(bytes, count)) {
    sink_gave_up = 1;
    unpack_remaining = -1;
  }
}

uint32_t read_packed(uint8_t* buffer, uint32_t count) {
  uint32_t got = 0;
  if (count != 0) {
    if (count > packed_remaining) count = packed_remaining;
    if (!archive_file) return 0;
    got = file_read(archive_file, buffer, count);
    packed_remaining -= got;
  }
  if (crypt_version == 0) return got;
  if (crypt_version < UNPACK_VERSION_20) {
    log_message("Old Crypt() not supported!", __LINE__);
    return got;
  }
  rar20_decrypt_blocks(buffer, got);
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
  uint32_t size = file_header.unpacked_size;
  if (crypt_version >= UNPACK_VERSION_20)
    *member_output_count = copy_encrypted_tail(size);
  else
    *member_output_count = read_packed(member_output, size);
}

// The streaming path reads it in bounded chunks; an encrypted member's last
// block is read whole and cut to the member's size.
static void stream_stored_member() {
  if (!member_wanted) return;
  uint32_t left = file_header.unpacked_size;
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
  if (sink) {
    streamed_crc = 0xFFFFFFFF;
    streamed_count = 0;
    sink_gave_up = 0;
    member_output_count = &streamed_count;
    return 1;
  }
  // Not zero-filled: the bytes are written once, by the decoder or the
  // stored copy, and the CRC check reads them only when all of them came.
  uint32_t size = file_header.unpacked_size;
  if (size > MAX_MEMBER_SIZE) {
    log_printf(__LINE__, "Member of %u Bytes refused - larger than %u Bytes.", unsigned(size),
               unsigned(MAX_MEMBER_SIZE));
    return 0;
  }
  member_output = static_cast<uint8_t*>(malloc(size ? size : 1));
  if (!member_output) {
    log_message("can't allocate memory for the file decompression", __LINE__);
    return 0;
  }
  member_output_size = size;
  *member_output_count = 0;
  prefer_huge_pages(member_output, size);
  return 1;
}

static int process_member() {
  if (file_header.unpack_version < MIN_UNPACK_VERSION ||
      file_header.unpack_version > UNPACK_VERSION_20) {
    log_message("unknown compression method", __LINE__);
    return 0;
  }
  if (password_copy[0] && (file_header.flags & FILE_ENCRYPTED)) {
    crypt_version = file_header.unpack_version;
    rar20_set_key(password_copy);
  } else {
    crypt_version = 0;
  }
  packed_remaining = file_header.packed_size;
  unpack_remaining = file_header.unpacked_size;
  if (file_header.method != METHOD_STORE)
    unpack_member(window);
  else if (sink)
    stream_stored_member();
  else
    copy_stored_member();
  if (!member_wanted) return 1;
  if (sink_gave_up) return 0;  // the sink knows why
  // A member that delivered fewer bytes than its header claims is damaged,
  // even when the unwritten rest of the buffer happens to match the CRC;
  // testing the count first also spares a CRC over a buffer that a lying
  // size made gigabytes long (and never reads a byte that was not written).
  bool complete = *member_output_count == file_header.unpacked_size;
  uint32_t crc = !complete ? 0
                 : sink    ? streamed_crc
                           : crc32_update(0xFFFFFFFF, member_output, file_header.unpacked_size);
  if (!complete || ~crc != file_header.data_crc) {
    log_message("CRC32 error - file couldn't be decompressed correctly!", __LINE__);
    return 0;
  }
  return 1;
}

// Whether the member under the last header read is one the caller wants.
static bool member_is_wanted() {
  return sink ? sink->wants() : compare_member_names(wanted_name, header_name) == 0;
}

// The whole-block path: 1 when the wanted member was delivered; 0 at the
// first failure, and when the block chain ends before it. The streaming
// path: 1 when the chain ended; a wanted member's failure goes to its sink
// and ends the walk only in a solid archive.
static int walk_members() {
  bool solid = (main_header.flags & ARCHIVE_SOLID) != 0;
  for (;;) {
    if (read_block(FILE_HEAD | SEARCH_STOP_AT_SUB_BLOCK) == 0) return sink != nullptr;
    if (found_block_type == SUB_HEAD) {
      log_message("Sorry, sub-headers not supported.", __LINE__);
      return 0;
    }
    bool wanted = member_is_wanted();
    member_wanted = wanted;
    if (wanted && !start_member_output()) return 0;
    int ok = wanted || solid ? process_member() : 1;
    if (wanted && sink) sink->done(ok);
    if (!ok && (!sink || solid)) return 0;
    file_seek(archive_file, next_block_pos, SEEK_SET);
    if (wanted && !sink) return 1;
  }
}

// Opens the archive and runs the walk; the window and the archive are
// released before it returns.
static int extract_member() {
  member_wanted = 0;
  archive_file = fopen(archive_path, "rb");
  if (!archive_file) {
    log_message("Error opening file.", __LINE__);
    return 0;
  }
  if (!read_archive_marker()) {
    log_message("Not a RAR file", __LINE__);
    fclose(archive_file);
    archive_file = nullptr;
    return 0;
  }
  // Zero-filled: a solid continuation decoded first in an extraction must
  // find an empty window, not heap garbage.
  window = static_cast<uint8_t*>(calloc(WINDOW_SIZE, 1));
  if (!window) {
    log_message("Can't allocate memory for decompression!", __LINE__);
    return 0;
  }
  use_zeroed_window(window);
  file_seek(archive_file, long(main_header.header_size) - long(MAIN_HEADER_SIZE), SEEK_CUR);
  int result = walk_members();
  free(window);
  window = nullptr;
  fclose(archive_file);
  archive_file = nullptr;
  return result;
}

// Copies the request into the fixed buffers, or refuses it with an entry.
// A streaming request names no member.
static int accept_request(const char* name, const char* path, const char* password) {
  if (name && strlen(name) > MAX_PATH_LENGTH) {
    log_message("Member name longer than 259 bytes - request refused.", __LINE__);
    return 0;
  }
  if (strlen(path) > MAX_PATH_LENGTH) {
    log_message("Archive path longer than 259 bytes - request refused.", __LINE__);
    return 0;
  }
  if (password && strlen(password) > MAX_PASSWORD_LENGTH) {
    log_message("Password longer than 254 bytes - request refused.", __LINE__);
    return 0;
  }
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
  if (log_first_call) {
    log_first_call = 0;
    debug_log_open(DEBUG_LOG_PATH);
  }
  crc32_build_table();
}

// What every request does last, whatever happened: nothing stays open or held.
static void end_request() {
  wipe_password();
  if (archive_file) {
    fclose(archive_file);
    archive_file = nullptr;
  }
  free(window);
  window = nullptr;
}

int rar_get_member(uint8_t** bytes_out, uint32_t* count_out, const char* name, const char* path,
                   const char* password) {
  begin_request();
  member_output = nullptr;
  member_output_size = 0;
  member_output_count = count_out;
  log_printf(__LINE__, "Extracting >%s< from archive >%s<", name, path);

  int result = accept_request(name, path, password) && extract_member();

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

int rar_stream_members(const char* path, const char* password, MemberSink& member_sink) {
  begin_request();
  log_printf(__LINE__, "Streaming members of archive >%s<", path);
  sink = &member_sink;
  int result = accept_request(nullptr, path, password) && extract_member();
  sink = nullptr;
  member_output_count = nullptr;
  end_request();
  log_printf(__LINE__,
             result ? "Walked archive >%s<." : "Error - walk of archive >%s< ended early!", path);
  return result;
}

}  // namespace rar
