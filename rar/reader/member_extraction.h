// member_extraction.h - the archive reader's entry points: rar_get_member, the
// player's, delivers one member as a heap block; rar_stream_members, the
// archive tool's, streams members to a sink in window-sized pieces. Both run
// the same driver, reading, decryption, decoder and checks; only where the
// wanted bytes go differs. Each takes its archive as a path or as a block of
// memory (ArchiveSource, rar/reader/archive_input.h), read alike.
//
// Limits: a member name or archive path (or a memory archive's name) over 259
// bytes, or a password over 254 bytes, is refused (a log entry, failure),
// never cut; so is a member over MAX_MEMBER_SIZE (or a caller's lower limit,
// limit_member_size). RAR 1.5 encryption (unpack versions 13..19) is not
// decrypted.
#ifndef RAR_READER_MEMBER_EXTRACTION_H
#define RAR_READER_MEMBER_EXTRACTION_H

#include <cstdint>

#include "rar/format/archive_layout.h"
#include "rar/format/member_names.h"
#include "rar/format/rar20_format.h"
#include "rar/reader/archive_input.h"

namespace rar {
inline namespace reader {

// The largest member delivered. Its buffer is allocated before a byte is read,
// a header may claim up to 4 GiB, and a small packed stream of long matches
// fills that much (a decompression bomb). No track comes near it: ten minutes
// of 16-bit stereo WAV are 106 MB.
constexpr uint32_t MAX_MEMBER_SIZE = 512u << 20;
// A member decoded straight into its buffer tells a match's bytes from
// before its start by their position wrapping below 0 (lz_unpack.cpp's
// copy_in_output): to 2^32 - WINDOW_SIZE at the lowest, which must lie past
// every position of the largest member.
static_assert(uint64_t(MAX_MEMBER_SIZE) + WINDOW_SIZE <= (uint64_t(1) << 32),
              "positions before a member's start stay apart from its own");

// Why the last request failed, as a value beside the log entry it wrote;
// callers decide and word their messages from these, never from the log.
enum class Reason : uint8_t {
  NONE,               // the request succeeded
  REQUEST_REFUSED,    // a name, path or password over its limit
  CANNOT_OPEN,        // the archive cannot be opened
  NOT_RAR,            // no RAR 2.x marker and main header
  MAIN_HEADER_SHORT,  // a main header smaller than its own fields (streaming walk only)
  NO_MEMORY,          // the window or the member's buffer
  NOT_FOUND,          // the chain ended, whole, without the member
  ARCHIVE_CUT,        // the file ends inside a block, or a block reaches past its end
  CHAIN_BROKEN,       // a block header that cannot be followed
  FILE_HEADER_SHORT,  // a file header smaller than its fixed part and its name
  SUB_BLOCK,          // a sub-block, where the reader stops
  MEMBER_TOO_LARGE,   // over MAX_MEMBER_SIZE
  UNKNOWN_METHOD,     // unpack version outside 13..20
  OLD_CIPHER,         // RAR 1.5 encryption, which is not decrypted
  CRC_MISMATCH,       // the data does not match its CRC-32: damaged
  WRONG_PASSWORD,     // the same for an encrypted member: RAR 2.0 cannot tell the two apart
  NO_PASSWORD,        // the same for an encrypted member read without a password
  OUTPUT_REFUSED      // the streaming walk's sink gave the member up
};
Reason last_reason();
// A short plain-words phrase for each reason ("the archive is cut short").
const char* reason_text(Reason reason);

// What the check of a member's data found, beside the data failures
// (CRC_MISMATCH, WRONG_PASSWORD, NO_PASSWORD, OLD_CIPHER); NONE after any
// other outcome.
enum class DataFault : uint8_t {
  NONE,
  OVERRUN,      // the decoder produced more than the member's size (logged as a buffer overrun)
  SHORT,        // fewer bytes than the member's size
  CRC_MISMATCH  // all of them, but not the bytes the header's CRC-32 stands for
};
DataFault last_data_fault();
// Its detail for a message; "" for NONE.
const char* data_fault_text(DataFault fault);

// Delivers the member `member_name` of the RAR 2.x archive at `archive_path` as a
// fresh heap block (release with free()). Returns 1 and stores the block and its
// size on success; returns 0, null and 0 on failure, the reason in the debug log.
// `password` may be null or empty (no decryption). Calls must not overlap.
int rar_get_member(uint8_t** bytes_out, uint32_t* count_out, const char* member_name,
                   const char* archive_path, const char* password);
// The same from a path or memory; the log names the archive by archive.path.
int rar_get_member(uint8_t** bytes_out, uint32_t* count_out, const char* member_name,
                   const ArchiveSource& archive, const char* password);

// Receives the members of a streaming walk. For each file header met,
// (rar::file_header_intact() tells whether its header CRC matched),
// `wants` decides (rar::header_name() and rar::file_header() describe it);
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
// Returns 1 when the walk reached the end of the block chain exactly at the
// end of the file; 0 when the archive could not be read, its main header is
// short, the file ends inside a block or a block reaches past it, the chain
// breaks, a sub-block stopped the walk (as it stops the player), or a solid
// member failed: last_reason() says which. Reasons also go to the debug log
// as for rar_get_member.
int rar_stream_members(const char* archive_path, const char* password, MemberSink& sink);
int rar_stream_members(const ArchiveSource& archive, const char* password, MemberSink& sink);

// Sees the blocks of a header walk: file headers (rar::header_name(),
// rar::file_header() and rar::file_header_intact() describe one) and
// sub-blocks, each with the offset of its block.
class HeaderVisitor {
 public:
  virtual void member(int64_t offset) = 0;
  virtual void sub_block(int64_t offset) = 0;

 protected:
  ~HeaderVisitor() = default;
};

// Walks the archive's headers without reading any member's data, going on
// past sub-blocks (which stop the extracting walks). Memory stays constant
// whatever the archive holds. Returns 1 when the chain ended exactly at the
// end of the file; else 0 and last_reason() says why, and `stop_offset`
// where (the block that could not be followed). Writes no log file entry of
// its own; header entries ("file header broken") go to the log as always.
int rar_walk_headers(const char* archive_path, HeaderVisitor& visitor, int64_t& stop_offset);
int rar_walk_headers(const ArchiveSource& archive, HeaderVisitor& visitor, int64_t& stop_offset);

// For a tool that words the reasons itself: the reader never opens its log
// file in this run.
void keep_log_file_closed();

// For a caller that runs many requests in a row: the reader uses `window`
// (WINDOW_SIZE bytes, which the caller keeps and frees) instead of
// allocating one per request, and clears it at each request's start as far
// as the last requests wrote it, so that every request still begins with an
// empty window. The caller must not write to it while it is lent. Null (the
// start) goes back to a window per request.
void lend_window(uint8_t* window);

// For a caller that bounds what a request allocates: a member over `size`
// bytes is refused as one over MAX_MEMBER_SIZE is (MEMBER_TOO_LARGE, the
// same log entry with this limit). MAX_MEMBER_SIZE, the start, is the most.
void limit_member_size(uint32_t size);

}  // namespace reader
}  // namespace rar

#endif
