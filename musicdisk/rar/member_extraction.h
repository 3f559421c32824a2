// member_extraction.h - the archive reader's single entry point.
//
// Limits: a member name or archive path over 259 bytes, or a password over
// 254 bytes, is refused (a log entry, failure), never cut; so is a member
// over MAX_MEMBER_SIZE. RAR 1.5 encryption (unpack versions 13..19) is not
// decrypted.
#ifndef MUSICDISK_RAR_MEMBER_EXTRACTION_H
#define MUSICDISK_RAR_MEMBER_EXTRACTION_H

#include <cstdint>

namespace rar {

constexpr uint32_t MAX_PATH_LENGTH = 259;  // member names and archive paths
constexpr uint32_t MAX_PASSWORD_LENGTH = 254;

// The largest member delivered. Its buffer is allocated before a byte is read,
// a header may claim up to 4 GiB, and a small packed stream of long matches
// fills that much (a decompression bomb). No track comes near it: ten minutes
// of 16-bit stereo WAV are 106 MB.
constexpr uint32_t MAX_MEMBER_SIZE = 512u << 20;

// Delivers the member `member_name` of the RAR 2.x archive at `archive_path` as a
// fresh heap block (release with free()). Returns 1 and stores the block and its
// size on success; returns 0, null and 0 on failure, the reason in the debug log.
// `password` may be null or empty (no decryption). Calls must not overlap.
int rar_get_member(uint8_t** bytes_out, uint32_t* count_out, const char* member_name,
                   const char* archive_path, const char* password);

// Names are equal when they match after "\" and "/" become "_" and a..z are
// upper-cased; bytes of 0x80 and above compare as they are. Returns <0, 0, >0.
int compare_member_names(const char* wanted, const char* found);

// 1 when no extraction holds anything: archive closed, window and member
// buffer released, password copy all zero. True between calls.
int extraction_is_idle();

// --- The decompressor's side of the driver ---------------------------------

// Reads up to `count` packed bytes of the current member (decrypted when the
// member is encrypted); returns how many it placed in `buffer`. Only whole
// 16-byte blocks are decrypted: a read that ends inside a block (a truncated
// or malformed member) leaves that block's bytes as read.
uint32_t read_packed(uint8_t* buffer, uint32_t count);

extern int member_wanted;              // the member being decoded is the one asked for
extern uint8_t* member_output;         // its buffer, file_header.unpacked_size bytes
extern uint32_t* member_output_count;  // bytes delivered into member_output so far

}  // namespace rar

#endif
