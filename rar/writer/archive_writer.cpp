#include "rar/writer/archive_writer.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "rar/format/crc32.h"
#include "rar/format/member_names.h"
#include "rar/format/rar20_cipher.h"
#include "rar/encoder/rar20_compressor.h"

namespace rar {
inline namespace writer {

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

// Encrypts whole cipher blocks in place; the key runs on from block to block.
static void encrypt_blocks(uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; i += RAR20_BLOCK_SIZE) rar20_encrypt_block(&bytes[i]);
}

void encrypt_payload(std::vector<uint8_t>& bytes, const std::string& password) {
  bytes.resize((bytes.size() + RAR20_BLOCK_SIZE - 1) / RAR20_BLOCK_SIZE * RAR20_BLOCK_SIZE, 0);
  crc32_build_table();
  rar20_set_key(password.c_str());
  encrypt_blocks(bytes.data(), bytes.size());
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

bool start_archive(ArchiveOutput& out, const PackSettings& settings) {
  rar::encoder::compressor_start_archive(settings.solid);
  std::vector<uint8_t> bytes;
  put_marker(bytes);
  put_main_header(bytes, settings.solid ? ARCHIVE_SOLID : 0);
  return out.append(bytes.data(), bytes.size());
}

static rar::encoder::PackLevel pack_level(Method method) {
  return method == Method::FAST   ? rar::encoder::PackLevel::FAST
         : method == Method::BEST ? rar::encoder::PackLevel::BEST
                                  : rar::encoder::PackLevel::NORMAL;
}

// A stored member's fields, sizes and CRC still unknown.
static FileHeader header_fields(const MemberEntry& entry) {
  FileHeader fields{};
  fields.block_type = FILE_HEAD;
  fields.flags = LONG_BLOCK | (entry.folder ? FILE_DIRECTORY : 0);
  fields.unpacked_size = uint32_t(entry.size);
  fields.host_os = HOST_OS_UNIX;
  fields.file_time = entry.file_time;
  fields.attributes = entry.attributes;
  fields.unpack_version = UNPACK_VERSION_20;
  fields.method = METHOD_STORE;
  return fields;
}

static bool append_header(ArchiveOutput& out, const FileHeader& fields, const std::string& name) {
  std::vector<uint8_t> bytes;
  put_file_header(bytes, fields, name);
  return out.append(bytes.data(), bytes.size());
}

// A folder's entry: a header of its own, for the folder's mode and time
// (and so that an empty folder comes back too), with no data (whose CRC-32
// is 0) and nothing to encrypt.
static WriteFailure write_folder_entry(ArchiveOutput& out, const MemberEntry& entry) {
  return append_header(out, header_fields(entry), entry.name) ? WriteFailure::NONE
                                                              : WriteFailure::OUTPUT_FAILED;
}

// Appends the packed bytes in `bytes`, encrypted when `encrypted`, and takes
// them out of `bytes`. Encryption goes a cipher block at a time, so until
// `last` a partial block stays in `bytes` for the next call; `last` pads it
// with zeros.
static bool append_packed(ArchiveOutput& out, std::vector<uint8_t>& bytes, bool encrypted,
                          bool last) {
  size_t count = bytes.size();
  if (encrypted) {
    size_t blocks =
        last ? (count + RAR20_BLOCK_SIZE - 1) / RAR20_BLOCK_SIZE : count / RAR20_BLOCK_SIZE;
    count = blocks * RAR20_BLOCK_SIZE;
    bytes.resize(std::max(bytes.size(), count), 0);
    encrypt_blocks(bytes.data(), count);
  }
  bool written = out.append(bytes.data(), count);
  bytes.erase(bytes.begin(), bytes.begin() + long(count));
  return written;
}

// A file member's fields before its data, with the compressor (when it
// compresses) and the cipher (when it encrypts) started on the member.
static FileHeader begin_file_entry(const MemberEntry& entry, const PackSettings& settings,
                                   bool compress) {
  FileHeader fields = header_fields(entry);
  if (compress) {
    rar::encoder::PackLevel level = pack_level(settings.method);
    fields.method = rar::encoder::pack_method(level);
    fields.unpack_version = rar::encoder::PACK_VERSION;
    if (rar::encoder::compressor_begin_member(level, entry.size, settings.effort))
      fields.flags |= FILE_SOLID;
  }
  crc32_build_table();
  if (!settings.password.empty()) {
    fields.flags |= FILE_ENCRYPTED;
    rar20_set_key(settings.password.c_str());
  }
  return fields;
}

// One reading of a file member's input, stored or compressed as `compress`
// says, after a header whose sizes and CRC are filled in at the end. Sets
// `store_instead` when automatic packing finds the packed bytes reaching the
// member's size: the member is then cut off again and the compressor has
// forgotten it. Unencrypted stored data goes out straight from the input's
// chunks.
static WriteFailure write_file_data(ArchiveOutput& out, const MemberEntry& entry,
                                    MemberInput& input, const PackSettings& settings, bool compress,
                                    const Progress& progress, bool& store_instead) {
  FileHeader fields = begin_file_entry(entry, settings, compress);
  bool encrypted = !settings.password.empty();
  uint64_t header_at = out.size();
  if (!append_header(out, fields, entry.name)) return WriteFailure::OUTPUT_FAILED;
  uint64_t data_at = out.size();

  std::vector<uint8_t> packed;
  const uint8_t* chunk = nullptr;
  uint64_t done = 0, packed_size = 0;
  uint32_t crc = 0xFFFFFFFF;
  size_t got = 0;
  bool written = true, gave_up = false;
  bool automatic = compress && settings.method == Method::AUTOMATIC;
  bool straight = !compress && !encrypted;
  // A chunk past the expected size means the input grew: it is not packed.
  while (written && !gave_up && (got = input.read(chunk)) > 0 && done + got <= entry.size) {
    crc = crc32_update(crc, chunk, uint32_t(got));
    done += got;
    size_t before = packed.size();
    if (compress)
      rar::encoder::compressor_feed(chunk, uint32_t(got), packed);
    else if (!straight)
      packed.insert(packed.end(), chunk, chunk + got);
    packed_size += straight ? got : packed.size() - before;
    written = straight ? out.append(chunk, got) : append_packed(out, packed, encrypted, false);
    if (progress) progress(got);
    gave_up = automatic && packed_size >= entry.size;
    // Past the cap, stored data could only be larger still.
    if (out.size() > MAX_ARCHIVE_SIZE && !gave_up) break;
  }
  bool read_failed = input.failed();
  if (compress && !gave_up && written && !read_failed) {
    size_t before = packed.size();
    rar::encoder::compressor_finish_member(packed);
    packed_size += packed.size() - before;
    gave_up = automatic && packed_size >= entry.size;
  }
  if (!gave_up) written = append_packed(out, packed, encrypted, true) && written;
  if (!written) return WriteFailure::OUTPUT_FAILED;
  if (read_failed) return WriteFailure::INPUT_FAILED;
  if (!gave_up && out.size() > MAX_ARCHIVE_SIZE) return WriteFailure::ARCHIVE_TOO_LARGE;
  if (gave_up) {
    rar::encoder::compressor_forget_last_member();
    store_instead = true;
    return out.truncate(header_at) ? WriteFailure::NONE : WriteFailure::OUTPUT_FAILED;
  }
  if (done != entry.size || got != 0) return WriteFailure::SIZE_CHANGED;
  fields.packed_size = uint32_t(out.size() - data_at);
  fields.data_crc = ~crc;
  std::vector<uint8_t> header;
  put_file_header(header, fields, entry.name);
  return out.write_at(header_at, header.data(), header.size()) ? WriteFailure::NONE
                                                               : WriteFailure::OUTPUT_FAILED;
}

WriteFailure write_member(ArchiveOutput& out, const MemberEntry& entry, MemberInput* input,
                          const PackSettings& settings, const Progress& progress) {
  if (entry.folder) return write_folder_entry(out, entry);
  bool store_instead = false;
  WriteFailure failure = write_file_data(out, entry, *input, settings,
                                         settings.method != Method::STORE, progress, store_instead);
  if (failure != WriteFailure::NONE || !store_instead) return failure;
  if (!input->rewind()) return WriteFailure::INPUT_FAILED;
  return write_file_data(out, entry, *input, settings, false, nullptr, store_instead);
}

// The archive in a growing block of memory.
class MemoryOutput : public ArchiveOutput {
 public:
  explicit MemoryOutput(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  bool append(const uint8_t* bytes, size_t count) override {
    bytes_.insert(bytes_.end(), bytes, bytes + count);
    return true;
  }
  bool write_at(uint64_t offset, const uint8_t* bytes, size_t count) override {
    std::copy(bytes, bytes + count, bytes_.begin() + long(offset));
    return true;
  }
  bool truncate(uint64_t size) override {
    bytes_.resize(size_t(size));
    return true;
  }

 private:
  std::vector<uint8_t>& bytes_;
};

// A member's bytes in memory, handed out where they are.
class MemoryInput : public MemberInput {
 public:
  explicit MemoryInput(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  size_t read(const uint8_t*& chunk) override {
    size_t count = std::min(MEMBER_CHUNK, bytes_.size() - at_);
    chunk = bytes_.data() + at_;
    at_ += count;
    return count;
  }
  bool rewind() override {
    at_ = 0;
    return true;
  }
  bool failed() const override { return false; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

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
  MemoryOutput output(out);
  start_archive(output, settings);
  for (const MemberSource& member : members) {
    MemberEntry entry{member.name, member.bytes.size(), member.file_time, member.attributes, false};
    MemoryInput input(member.bytes);
    // Memory neither fails nor changes size: the cap is all that can stop it.
    if (write_member(output, entry, &input, settings) != WriteFailure::NONE) {
      error = ARCHIVE_TOO_LARGE_TEXT;
      return false;
    }
  }
  return true;
}

}  // namespace writer
}  // namespace rar
