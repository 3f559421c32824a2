// member_extraction.h - the archive reader's entry points: rar_get_member, the
// player's, delivers one member as a heap block; rar_stream_members, the
// archive tool's, streams members to a sink in window-sized pieces. Both run
// the same driver, reading, decryption, decoder and checks; only where the
// wanted bytes go differs.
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

// Receives the members of a streaming walk. For each file header met,
// `wants` decides (rar::header_name and rar::file_header describe it);
// a wanted member's bytes then arrive in order through `write`, in pieces of
// at most a window, and `done` tells whether all of them arrived and match
// the header's CRC-32. Bytes arrive before that check: keep them from their
// final place until `done` says 1. `write` returns false to give up the
// member (a failed write); `done` then says 0 with no log entry of its own.
class MemberSink {
 public:
  virtual bool wants() = 0;
  virtual bool write(const uint8_t* bytes, uint32_t count) = 0;
  virtual void done(int ok) = 0;

 protected:
  ~MemberSink() = default;
};

// Walks every file header of the archive at `archive_path`, streaming the
// members `sink` wants. Memory stays at the window and a fixed buffer
// whatever the members' sizes. A member that fails does not end the walk,
// except in a solid archive, where every later member depends on it.
// Returns 1 when the walk reached the end of the block chain; 0 when the
// archive could not be read, a sub-block stopped the walk (as it stops the
// player), or a solid member failed. Reasons go to the debug log as for
// rar_get_member.
int rar_stream_members(const char* archive_path, const char* password, MemberSink& sink);

// Names are equal when they match after "\" and "/" become "_" and a..z are
// upper-cased; bytes of 0x80 and above compare as they are. Returns <0, 0, >0.
int compare_member_names(const char* wanted, const char* found);

// --- The decompressor's side of the driver ---------------------------------

// Reads up to `count` packed bytes of the current member (decrypted when the
// member is encrypted); returns how many it placed in `buffer`. Only whole
// 16-byte blocks are decrypted: a read that ends inside a block (a truncated
// or malformed member) leaves that block's bytes as read.
uint32_t read_packed(uint8_t* buffer, uint32_t count);

// Hands `count` decoded bytes of the wanted member on: appended to
// member_output, or to the streaming walk's sink. A sink that gives up sets
// unpack_remaining to -1, which ends the decoding.
void deliver_member_bytes(const uint8_t* bytes, uint32_t count);

extern int member_wanted;              // the member being decoded is the one asked for
extern uint8_t* member_output;         // its buffer, file_header.unpacked_size bytes (whole-block)
extern uint32_t* member_output_count;  // bytes delivered so far

}  // namespace rar

#endif
