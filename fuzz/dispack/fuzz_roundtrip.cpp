// fuzz_roundtrip.cpp - arbitrary bytes through dispack's RAR 2.0 compressor
// and back out through the player's reader; the two must agree byte for byte.
//
// Input: two bytes of settings, then the content.
//   byte 0   bits 0-1: level (fast, normal, best; 3 is best too)
//            bit 2: solid archive; bit 3: encrypted with the disk's password
//            bit 4: "auto" - a member that does not get smaller is stored
//                   instead, and the compressor forgets it, as dispack does
//   byte 1   members, 1 + (byte % 4); the content is cut into that many
//            nearly equal parts, the last taking the rest
// Every member is then extracted by name with rar_get_member and compared.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "musicdisk/rar/archive_headers.h"
#include "musicdisk/rar/crc32.h"
#include "musicdisk/rar/debug_log.h"
#include "musicdisk/rar/member_extraction.h"
#include "tools/dispack/archive_writer.h"
#include "tools/dispack/compressor/rar20_compressor.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char PASSWORD[] = "pR42tQ";
std::string archive_path;

void discard_log_entry(const char*, const char*, unsigned) {}

struct Settings {
  rar20::PackLevel level;
  bool solid;
  bool encrypted;
  bool store_when_larger;
};

Settings settings_of(uint8_t flags) {
  static const rar20::PackLevel levels[4] = {rar20::PackLevel::fast, rar20::PackLevel::normal,
                                             rar20::PackLevel::best, rar20::PackLevel::best};
  return Settings{levels[flags & 3], (flags & 4) != 0, (flags & 8) != 0, (flags & 16) != 0};
}

std::string member_name(size_t i) { return "m" + std::to_string(i) + ".bin"; }

void put_member(Bytes& archive, const std::string& name, const uint8_t* content, uint32_t size,
                const Settings& s) {
  rar20::PackedMember packed = rar20::compress_member(content, size, s.level);
  rar::FileHeader h{};
  h.block_type = rar::FILE_HEAD;
  h.flags = rar::LONG_BLOCK;
  Bytes data;
  if (s.store_when_larger && packed.bytes.size() >= size) {
    rar20::compressor_forget_last_member();
    data.assign(content, content + size);
    h.method = rar::METHOD_STORE;
  } else {
    data = std::move(packed.bytes);
    h.method = rar20::PACK_METHOD;
    if (packed.continues_solid) h.flags |= rar::FILE_SOLID;
  }
  if (s.encrypted) {
    rarwriter::encrypt_payload(data, PASSWORD);
    h.flags |= rar::FILE_ENCRYPTED;
  }
  rar::crc32_build_table();
  h.packed_size = uint32_t(data.size());
  h.unpacked_size = size;
  h.host_os = rarwriter::HOST_OS_UNIX;
  h.data_crc = ~rar::crc32_update(0xFFFFFFFF, content, size);
  h.unpack_version = rar20::PACK_VERSION;
  rarwriter::put_file_header(archive, h, name);
  archive.insert(archive.end(), data.begin(), data.end());
}

void write_file(const Bytes& bytes) {
  FILE* f = fopen(archive_path.c_str(), "wb");
  if (!f) abort();
  if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
  fclose(f);
}

void expect_member(const std::string& name, const uint8_t* content, uint32_t size, const char* password) {
  uint8_t* bytes = nullptr;
  uint32_t count = 0;
  if (!rar::rar_get_member(&bytes, &count, name.c_str(), archive_path.c_str(), password)) {
    fprintf(stderr, "round trip: %s did not extract\n", name.c_str());
    abort();
  }
  if (count != size || (size && memcmp(bytes, content, size) != 0)) {
    fprintf(stderr, "round trip: %s came back different\n", name.c_str());
    abort();
  }
  free(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  archive_path = std::string(dir) + "/fuzz_roundtrip_" + std::to_string(getpid()) + ".rar";
  rar::log_first_call = 0;
  rar::debug_log_set_sink(discard_log_entry);
  atexit([] { remove(archive_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Settings s = settings_of(data[0]);
  size_t members = 1 + data[1] % 4;
  const uint8_t* content = data + 2;
  size_t content_size = size - 2;
  size_t part = content_size / members;

  Bytes archive;
  rarwriter::put_marker(archive);
  rarwriter::put_main_header(archive, s.solid ? rar::ARCHIVE_SOLID : 0);
  rar20::compressor_start_archive(s.solid);
  for (size_t i = 0; i < members; i++) {
    size_t length = i + 1 < members ? part : content_size - part * i;
    put_member(archive, member_name(i), content + part * i, uint32_t(length), s);
  }
  write_file(archive);
  for (size_t i = 0; i < members; i++) {
    size_t length = i + 1 < members ? part : content_size - part * i;
    expect_member(member_name(i), content + part * i, uint32_t(length), s.encrypted ? PASSWORD : nullptr);
  }
  return 0;
}
