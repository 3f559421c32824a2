#include "rar/writer/archive_writer.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "rar/format/crc32.h"
#include "rar/reader/member_extraction.h"
#include "rar/format/rar20_cipher.h"
#include "rar/encoder/rar20_compressor.h"

namespace rarwriter {

using namespace rar;

static void put16(std::vector<uint8_t>& out, uint32_t v) { byte_order::append_le16(out, v); }
static void put32(std::vector<uint8_t>& out, uint32_t v) { byte_order::append_le32(out, v); }
static void patch16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  byte_order::store_le16(&out[at], v);
}

// Fills in header_size and the header CRC of the block that starts at `start`
// and ends at the end of `out`.
static void seal_header(std::vector<uint8_t>& out, size_t start) {
  size_t size = out.size() - start;
  patch16(out, start + 5, uint32_t(size));
  crc32_build_table();
  uint32_t crc = ~crc32_update(0xFFFFFFFF, out.data() + start + 2, uint32_t(size - 2));
  patch16(out, start, crc & 0xFFFF);
}

static void put_block_start(std::vector<uint8_t>& out, uint8_t type, uint16_t flags) {
  put16(out, 0);  // header_crc, sealed later
  out.push_back(type);
  put16(out, flags);
  put16(out, 0);  // header_size, sealed later
}

void put_marker(std::vector<uint8_t>& out) {
  out.insert(out.end(), RAR_MARKER, RAR_MARKER + MARKER_SIZE);
}

void put_main_header(std::vector<uint8_t>& out, uint16_t flags, const std::vector<uint8_t>& extra) {
  size_t start = out.size();
  put_block_start(out, MAIN_HEAD, flags);
  put16(out, 0);  // reserved1
  put32(out, 0);  // reserved2
  out.insert(out.end(), extra.begin(), extra.end());
  seal_header(out, start);
}

void put_file_header(std::vector<uint8_t>& out, FileHeader fields, const std::string& name) {
  size_t start = out.size();
  put_block_start(out, fields.block_type, fields.flags);
  put32(out, fields.packed_size);
  put32(out, fields.unpacked_size);
  out.push_back(fields.host_os);
  put32(out, fields.data_crc);
  put32(out, fields.file_time);
  out.push_back(fields.unpack_version);
  out.push_back(fields.method);
  put16(out, uint32_t(name.size()));
  put32(out, fields.attributes);
  out.insert(out.end(), name.begin(), name.end());
  seal_header(out, start);
}

void put_block(std::vector<uint8_t>& out, uint8_t type, uint16_t flags,
               const std::vector<uint8_t>& body, const std::vector<uint8_t>& data) {
  size_t start = out.size();
  put_block_start(out, type, flags);
  if (flags & LONG_BLOCK) put32(out, uint32_t(data.size()));
  out.insert(out.end(), body.begin(), body.end());
  seal_header(out, start);
  out.insert(out.end(), data.begin(), data.end());
}

// The member's bytes as they are; copied only when they are stored.
static PackedPayload stored_payload(const MemberSource& member) {
  return PackedPayload{METHOD_STORE, UNPACK_VERSION_20, 0, member.bytes};
}

PackedPayload pack_payload(const MemberSource& member, const PackSettings& settings) {
  if (settings.method == Method::STORE) return stored_payload(member);
  rar20::PackLevel level = settings.method == Method::FAST   ? rar20::PackLevel::FAST
                           : settings.method == Method::BEST ? rar20::PackLevel::BEST
                                                             : rar20::PackLevel::NORMAL;
  rar20::PackedMember packed = rar20::compress_member(
      member.bytes.data(), uint32_t(member.bytes.size()), level, settings.effort);
  if (settings.method == Method::AUTOMATIC && packed.bytes.size() >= member.bytes.size()) {
    rar20::compressor_forget_last_member();
    return stored_payload(member);
  }
  return PackedPayload{rar20::pack_method(level), rar20::PACK_VERSION,
                       uint16_t(packed.continues_solid ? FILE_SOLID : 0), std::move(packed.bytes)};
}

void encrypt_payload(std::vector<uint8_t>& bytes, const std::string& password) {
  bytes.resize((bytes.size() + RAR20_BLOCK_SIZE - 1) / RAR20_BLOCK_SIZE * RAR20_BLOCK_SIZE, 0);
  crc32_build_table();
  rar20_set_key(password.c_str());
  for (size_t i = 0; i < bytes.size(); i += RAR20_BLOCK_SIZE) rar20_encrypt_block(&bytes[i]);
}

static uint32_t data_crc(const std::vector<uint8_t>& bytes) {
  crc32_build_table();
  return ~crc32_update(0xFFFFFFFF, bytes.data(), uint32_t(bytes.size()));
}

void pack_member(const MemberSource& member, const PackSettings& settings,
                 std::vector<uint8_t>& header, PackedPayload& payload) {
  payload = pack_payload(member, settings);
  FileHeader fields{};
  fields.block_type = FILE_HEAD;
  fields.flags = LONG_BLOCK | payload.flags;
  if (!settings.password.empty()) {
    encrypt_payload(payload.bytes, settings.password);
    fields.flags |= FILE_ENCRYPTED;
  }
  fields.packed_size = uint32_t(payload.bytes.size());
  fields.unpacked_size = uint32_t(member.bytes.size());
  fields.host_os = HOST_OS_UNIX;
  fields.data_crc = data_crc(member.bytes);
  fields.file_time = member.file_time;
  fields.unpack_version = payload.unpack_version;
  fields.method = payload.method;
  fields.attributes = member.attributes;
  put_file_header(header, fields, member.name);
}

static void put_member(std::vector<uint8_t>& out, const MemberSource& member,
                       const PackSettings& settings) {
  PackedPayload payload;
  pack_member(member, settings, out, payload);
  out.insert(out.end(), payload.bytes.begin(), payload.bytes.end());
}

// Equal names are found by sorting in the reader's own order, so that a
// folder of a million files is checked in n log n comparisons, not n².
bool check_member_names(const std::vector<std::string>& names, std::string& error) {
  for (const std::string& name : names) {
    if (name.empty() || name.size() > MAX_NAME_LENGTH || name.find('\0') != std::string::npos) {
      error = "member name must be 1 to 259 bytes without a zero byte: " + name;
      return false;
    }
  }
  std::vector<size_t> order(names.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return compare_member_names(names[a].c_str(), names[b].c_str()) < 0;
  });
  // Of all names that repeat an earlier one, the first in the caller's order.
  size_t repeated = names.size();
  for (size_t i = 1; i < order.size(); i++)
    if (compare_member_names(names[order[i - 1]].c_str(), names[order[i]].c_str()) == 0)
      repeated = std::min(repeated, order[i]);
  if (repeated == names.size()) return true;
  error = "two members would share the name " + names[repeated];
  return false;
}

bool check_password(const std::string& password, std::string& error) {
  if (password.size() > MAX_PASSWORD_LENGTH || password.find('\0') != std::string::npos) {
    error = "password must be at most 254 bytes";
    return false;
  }
  return true;
}

void start_archive(std::vector<uint8_t>& out, const PackSettings& settings) {
  rar20::compressor_start_archive(settings.solid);
  put_marker(out);
  put_main_header(out, settings.solid ? ARCHIVE_SOLID : 0);
}

bool build_archive(const std::vector<MemberSource>& members, const PackSettings& settings,
                   std::vector<uint8_t>& out, std::string& error) {
  if (!check_password(settings.password, error)) return false;
  std::vector<std::string> names;
  for (const MemberSource& member : members) {
    if (member.bytes.size() > UINT32_MAX) {
      error = "member too large (over 4 GiB): " + member.name;
      return false;
    }
    names.push_back(member.name);
  }
  if (!check_member_names(names, error)) return false;
  out.clear();
  start_archive(out, settings);
  for (const MemberSource& member : members) {
    put_member(out, member, settings);
    if (out.size() > MAX_ARCHIVE_SIZE) {
      error = "archive would exceed 2 GiB, more than the reader can address";
      return false;
    }
  }
  return true;
}

}  // namespace rarwriter
