// archive_writer.h - writes RAR 2.x archives that the player's reader reads.
//
// The archive is built whole in memory: marker, main header, then per member
// a file header (header CRC over the whole header, data CRC of the unpacked
// bytes, unpack version 20) and its packed data, encrypted with the RAR 2.0
// cipher when a password is given. Members are stored (method 0x30) or
// compressed with the RAR 2.0 method (0x33, tools/dispack/compressor); in a
// solid archive a compressed member continues the compressed member before
// it, and a stored one never continues anything.
//
// Limits, refused with a reason: names of 1..259 bytes, no two members whose
// names the reader takes as equal, passwords up to 254 bytes, archives up to
// 2^31-1 bytes (the reader's block positions are signed 32-bit).
#ifndef RAR_WRITER_ARCHIVE_WRITER_H
#define RAR_WRITER_ARCHIVE_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "rar/encoder/rar20_compressor.h"
#include "rar/format/archive_layout.h"

namespace rarwriter {

struct MemberSource {
  std::string name;  // as stored; the reader compares it case-blind, "\" "/" "_" alike
  std::vector<uint8_t> bytes;
  uint32_t file_time = 0;   // MS-DOS date and time
  uint32_t attributes = 0;  // host attributes (Unix mode bits)
};

// The compression levels; `AUTOMATIC` compresses at `NORMAL` and stores a
// member that does not shrink.
enum class Method { STORE, FAST, NORMAL, BEST, AUTOMATIC };

struct PackSettings {
  std::string password;  // empty: no encryption
  bool solid = false;
  Method method = Method::STORE;
  rar20::Effort effort = rar20::Effort::FULL;  // of -m best (REDUCED: for a fuzzer)
};

// A member's data as it goes into the archive, before encryption.
struct PackedPayload {
  uint8_t method;
  uint8_t unpack_version;
  uint16_t flags;  // FILE_SOLID when the data continues the member before
  std::vector<uint8_t> bytes;
};

// The packing step for one member, by settings.method.
PackedPayload pack_payload(const MemberSource& member, const PackSettings& settings);

// Pads to whole cipher blocks and encrypts with a cipher keyed for this member.
void encrypt_payload(std::vector<uint8_t>& bytes, const std::string& password);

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

// The largest archive the reader can address (its block positions are signed 32-bit).
constexpr uint64_t MAX_ARCHIVE_SIZE = 0x7FFFFFFF;

// The limits above, with a one-line reason when they are not met.
bool check_member_names(const std::vector<std::string>& names, std::string& error);
bool check_password(const std::string& password, std::string& error);

// For writing an archive member by member: the marker and main header (and
// a fresh compressor), then one member at a time, as its file header
// (appended to `header`) followed by `payload.bytes`.
void start_archive(std::vector<uint8_t>& out, const PackSettings& settings);
void pack_member(const MemberSource& member, const PackSettings& settings,
                 std::vector<uint8_t>& header, PackedPayload& payload);

// The whole archive. Returns false and a one-line reason when it cannot be written.
bool build_archive(const std::vector<MemberSource>& members, const PackSettings& settings,
                   std::vector<uint8_t>& out, std::string& error);

}  // namespace rarwriter

#endif
