#include "musicdisk/rar/member_extraction.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "musicdisk/rar/archive_headers.h"
#include "musicdisk/rar/crc32.h"
#include "musicdisk/rar/debug_log.h"
#include "musicdisk/rar/lz_unpack.h"
#include "musicdisk/rar/rar20_cipher.h"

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

int extraction_is_idle() {
  for (char c : password_copy)
    if (c) return 0;
  return !archive_file && !window && !member_output;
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
  for (uint32_t offset = 0; offset + RAR20_BLOCK_SIZE <= got; offset += RAR20_BLOCK_SIZE)
    rar20_decrypt_block(buffer + offset);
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

static void copy_stored_member() {
  if (!member_output) return;
  uint32_t size = file_header.unpacked_size;
  if (crypt_version >= UNPACK_VERSION_20)
    *member_output_count = copy_encrypted_tail(size);
  else
    *member_output_count = read_packed(member_output, size);
}

static int start_member_output() {
  // calloc: the CRC check reads the whole buffer even when the data ran short.
  uint32_t size = file_header.unpacked_size;
  if (size > MAX_MEMBER_SIZE) {
    log_printf(__LINE__, "Member of %u Bytes refused - larger than %u Bytes.", unsigned(size),
               unsigned(MAX_MEMBER_SIZE));
    return 0;
  }
  member_output = static_cast<uint8_t*>(calloc(size ? size : 1, 1));
  if (!member_output) {
    log_message("can't allocate memory for the file decompression", __LINE__);
    return 0;
  }
  member_output_size = size;
  *member_output_count = 0;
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
  unpack_remaining = int32_t(file_header.unpacked_size);
  if (file_header.method == METHOD_STORE)
    copy_stored_member();
  else
    unpack_member(window);
  if (member_output) {
    // A member that delivered fewer bytes than its header claims is damaged,
    // even when the unwritten rest of the zeroed buffer happens to match the
    // CRC; testing the count first also spares a CRC over a buffer that a
    // lying size made gigabytes long.
    if (*member_output_count != file_header.unpacked_size ||
        ~crc32_update(0xFFFFFFFF, member_output, file_header.unpacked_size) !=
            file_header.data_crc) {
      log_message("CRC32 error - file couldn't be decompressed correctly!", __LINE__);
      return 0;
    }
  }
  return 1;
}

// 1 when the wanted member was delivered; 0 at the first failure, and when
// the block chain ends before it.
static int walk_members() {
  for (;;) {
    if (read_block(FILE_HEAD | SEARCH_STOP_AT_SUB_BLOCK) == 0) return 0;
    if (found_block_type == SUB_HEAD) {
      log_message("Sorry, sub-headers not supported.", __LINE__);
      return 0;
    }
    bool wanted = compare_member_names(wanted_name, header_name) == 0;
    member_wanted = wanted;
    if (wanted && !start_member_output()) return 0;
    if (wanted || (main_header.flags & ARCHIVE_SOLID))
      if (!process_member()) return 0;
    file_seek(archive_file, next_block_pos, SEEK_SET);
    if (wanted) return 1;
  }
}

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
  file_seek(archive_file, long(main_header.header_size) - long(MAIN_HEADER_SIZE), SEEK_CUR);
  int result = walk_members();
  free(window);
  window = nullptr;
  fclose(archive_file);
  archive_file = nullptr;
  return result;
}

// Copies the request into the fixed buffers, or refuses it with an entry.
static int accept_request(const char* name, const char* path, const char* password) {
  if (strlen(name) > MAX_PATH_LENGTH) {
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
  strcpy(wanted_name, name);
  strcpy(archive_path, path);
  if (password) strcpy(password_copy, password);
  return 1;
}

static void wipe_password() {
  volatile char* p = password_copy;
  for (size_t i = 0; i < sizeof password_copy; i++) p[i] = 0;
}

int rar_get_member(uint8_t** bytes_out, uint32_t* count_out, const char* name, const char* path,
                   const char* password) {
  if (log_first_call) {
    log_first_call = 0;
    debug_log_open(DEBUG_LOG_PATH);
  }
  crc32_build_table();
  member_output = nullptr;
  member_output_size = 0;
  member_output_count = count_out;
  log_printf(__LINE__, "Extracting >%s< from archive >%s<", name, path);

  int result = accept_request(name, path, password) && extract_member();

  wipe_password();
  if (archive_file) {
    fclose(archive_file);
    archive_file = nullptr;
  }
  free(window);
  window = nullptr;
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

}  // namespace rar
