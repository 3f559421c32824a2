// archive_writer.h - writes RAR 2.x archives that the player's reader reads.
//
// The one writer behind `dispack pack`, the tests, the fuzzers and the
// benchmarks. An archive is the marker and main header, then per member a
// file header (header CRC over the whole header, data CRC of the unpacked
// bytes, unpack version 20) and its packed data, encrypted with the RAR 2.0
// cipher when a password is given. Members are stored (method 0x30) or
// compressed with the RAR 2.0 method (0x33, rar/encoder); in a solid
// archive a compressed member continues the compressed member before it,
// and a stored one never continues anything. A folder is a header of its
// own with no data.
//
// A member streams through in chunks, in bounded memory whatever its size:
// its header goes out first with sizes and CRC unknown and is completed in
// place once the data is written. Automatic packing stops compressing as
// soon as the packed bytes reach the member's size, cuts the member off,
// and stores it from its first byte again. The output and the input are
// the caller's (a file being written, a file being read, or memory).
//
// Limits, refused with a reason: names of 1..259 bytes, no two members whose
// names the reader takes as equal, passwords up to 254 bytes, archives up to
// 2^31-1 bytes (the reader's block positions are signed 32-bit).
//
// Calls the format's room (whose name rule refuses names the reader would
// take as one) and the encoder; nothing of the reader, the tool or the
// player.
#ifndef RAR_WRITER_ARCHIVE_WRITER_H
#define RAR_WRITER_ARCHIVE_WRITER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rar/encoder/rar20_compressor.h"
#include "rar/format/archive_layout.h"

namespace rar {
inline namespace writer {

// The compression levels; `AUTOMATIC` compresses at `NORMAL` and stores a
// member that does not shrink.
enum class Method { STORE, FAST, NORMAL, BEST, AUTOMATIC };

struct PackSettings {
  std::string password;  // empty: no encryption
  bool solid = false;
  Method method = Method::STORE;
  rar::encoder::Effort effort = rar::encoder::Effort::FULL;  // of -m best (REDUCED: for a fuzzer)
};

// Where an archive goes: appended to, a member's header completed in place
// after its data, a member cut off again to be stored after all. Each
// returns false when it fails; the writer then stops and says OUTPUT_FAILED.
class ArchiveOutput {
 public:
  virtual ~ArchiveOutput() = default;
  virtual uint64_t size() const = 0;
  virtual bool append(const uint8_t* bytes, size_t count) = 0;
  virtual bool write_at(uint64_t offset, const uint8_t* bytes, size_t count) = 0;
  virtual bool truncate(uint64_t size) = 0;
};

// Chunks are this long but the last: a member packs to the same bytes
// whichever input it comes from.
constexpr size_t MEMBER_CHUNK = 0x40000;

// Where a member's bytes come from, a chunk at a time.
class MemberInput {
 public:
  virtual ~MemberInput() = default;
  // Points `chunk` at the next MEMBER_CHUNK bytes or fewer (valid until the
  // next call) and returns their count: 0 at the end or on failure.
  virtual size_t read(const uint8_t*& chunk) = 0;
  // Starts again at the first byte, for storing a member after all.
  virtual bool rewind() = 0;
  // Whether a read or a rewind failed.
  virtual bool failed() const = 0;
};

// A member's header fields, as the caller knows them before its data.
struct MemberEntry {
  std::string name;         // as stored (the format's separator is '\')
  uint64_t size = 0;        // the bytes its input will give; none for a folder
  uint32_t file_time = 0;   // MS-DOS date and time
  uint32_t attributes = 0;  // host attributes (Unix mode bits)
  bool folder = false;
};

// Why a member could not be written; the caller words it.
enum class WriteFailure {
  NONE,
  OUTPUT_FAILED,      // the output refused a write, a rewrite or a cut
  INPUT_FAILED,       // the input failed to read or to start again
  ARCHIVE_TOO_LARGE,  // past MAX_ARCHIVE_SIZE (ARCHIVE_TOO_LARGE_TEXT)
  SIZE_CHANGED,       // the input gave more or fewer bytes than entry.size
};

// Called with the count of each chunk read for the member (not again when
// it is read a second time to be stored).
using Progress = std::function<void(size_t)>;

// The marker and main header, and a fresh compressor. False: OUTPUT_FAILED.
bool start_archive(ArchiveOutput& out, const PackSettings& settings);

// Appends one member (after start_archive or the member before it); a
// folder needs no input. The caller has checked the names and the password
// (below) and that the member is under 4 GiB. On failure the archive is
// unfinished.
WriteFailure write_member(ArchiveOutput& out, const MemberEntry& entry, MemberInput* input,
                          const PackSettings& settings, const Progress& progress = nullptr);

// The largest archive the reader can address (its block positions are signed 32-bit).
constexpr uint64_t MAX_ARCHIVE_SIZE = 0x7FFFFFFF;
constexpr char ARCHIVE_TOO_LARGE_TEXT[] =
    "archive would exceed 2 GiB, more than the reader can address";

// The limits above, with a one-line reason when they are not met.
bool check_member_names(const std::vector<std::string>& names, std::string& error);
bool check_password(const std::string& password, std::string& error);

// A whole archive in memory, through write_member.
struct MemberSource {
  std::string name;  // as stored; the reader compares it case-blind, "\" "/" "_" alike
  std::vector<uint8_t> bytes;
  uint32_t file_time = 0;   // MS-DOS date and time
  uint32_t attributes = 0;  // host attributes (Unix mode bits)
};
// Returns false and a one-line reason when it cannot be written.
bool build_archive(const std::vector<MemberSource>& members, const PackSettings& settings,
                   std::vector<uint8_t>& out, std::string& error);

// Byte-level pieces, for building archives field by field (tests use them to
// make damaged ones). Each appends to `out`; header sizes and header CRCs are
// filled in from what is written.
void put_marker(std::vector<uint8_t>& out);
void put_main_header(std::vector<uint8_t>& out, uint16_t flags,
                     const std::vector<uint8_t>& extra = {});
// `fields` gives everything but header_crc, header_size and name_length.
void put_file_header(std::vector<uint8_t>& out, rar::FileHeader fields, const std::string& name);
// A block of any type: 7-byte base header, then `body` (counted in
// header_size); with LONG_BLOCK a 4-byte data size leads the body and `data` follows.
void put_block(std::vector<uint8_t>& out, uint8_t type, uint16_t flags,
               const std::vector<uint8_t>& body, const std::vector<uint8_t>& data = {});
// Pads packed data to whole cipher blocks and encrypts it with a cipher
// keyed for one member.
void encrypt_payload(std::vector<uint8_t>& bytes, const std::string& password);

}  // namespace writer
}  // namespace rar

#endif
