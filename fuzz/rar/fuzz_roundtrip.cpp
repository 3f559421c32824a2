// fuzz_roundtrip.cpp - arbitrary bytes packed by dispack's archive writer and
// RAR 2.0 compressor, then extracted through the player's reader; the two
// must agree byte for byte.
//
// Input: two bytes of settings, then the content.
//   byte 0   bits 0-2: method - store, fast, normal, best, auto (5..7: auto)
//            bit 3: solid archive; bit 4: encrypted with the disk's password
//   byte 1   members, 1 + (byte % 4); the content is cut into that many
//            nearly equal parts, the last taking the rest
// At -m best only the first BEST_CONTENT bytes of the content are packed.
// Every member is then extracted by name with rar_get_member and compared.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rar/format/debug_log.h"
#include "rar/reader/member_extraction.h"
#include "rar/writer/archive_writer.h"
#include "tests/support/log_capture.h"

namespace {

const char PASSWORD[] = "pR42tQ";

// -m best costs some ten times the other levels per byte, even at the
// reduced effort below, and its inputs are most of what the fuzzer keeps
// (its blocks, splits and headers reach the most code): on the whole
// content it took nine tenths of the time. At the reduced effort a segment
// is 256 bytes, so this much content still makes four segments that merge,
// are held and split as 16 KiB do at dispack's effort.
constexpr size_t BEST_CONTENT = 1024;

rar::writer::PackSettings settings_of(uint8_t flags) {
  static const rar::writer::Method methods[8] = {
      rar::writer::Method::STORE,     rar::writer::Method::FAST,
      rar::writer::Method::NORMAL,    rar::writer::Method::BEST,
      rar::writer::Method::AUTOMATIC, rar::writer::Method::AUTOMATIC,
      rar::writer::Method::AUTOMATIC, rar::writer::Method::AUTOMATIC};
  rar::writer::PackSettings s;
  s.method = methods[flags & 7];
  // -m best at full effort parses every byte some sixteen times and prices
  // thousands of table headers per member: a round trip of a few KiB took
  // tens of milliseconds. Fewer rounds of each step run the same code.
  s.effort = rar::encoder::Effort::REDUCED;
  s.solid = (flags & 8) != 0;
  if (flags & 16) s.password = PASSWORD;
  return s;
}

void expect_member(const rar::ArchiveSource& archive, const rar::writer::MemberSource& m,
                   const rar::writer::PackSettings& s) {
  uint8_t* bytes = nullptr;
  uint32_t count = 0;
  const char* password = s.password.empty() ? nullptr : s.password.c_str();
  if (!rar::rar_get_member(&bytes, &count, m.name.c_str(), archive, password)) {
    fprintf(stderr, "round trip: %s did not extract\n", m.name.c_str());
    abort();
  }
  if (count != m.bytes.size() || (count && memcmp(bytes, m.bytes.data(), count) != 0)) {
    fprintf(stderr, "round trip: %s came back different\n", m.name.c_str());
    abort();
  }
  free(bytes);
}

}  // namespace

// Memory handed out is not filled with ASan's pattern first: a round trip
// allocates many small blocks, and filling them took a few per cent of its
// time. A read of memory never written still sees stale bytes of earlier
// inputs, and a wrong round trip still fails the comparison below.
// (scripts/fuzz.sh's ASAN_OPTIONS, read after these, leave this one alone.)
extern "C" const char* __asan_default_options() { return "max_malloc_fill_size=0"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rar::debug_log_skip_first_open();
  log_capture::discard();
  // A window for the whole run: per request, under ASan, a fresh block of
  // 1 MiB cost more than a small member's round trip.
  static std::vector<uint8_t> window(rar::WINDOW_SIZE);
  rar::lend_window(window.data());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  rar::writer::PackSettings settings = settings_of(data[0]);
  size_t count = 1 + data[1] % 4;
  const uint8_t* content = data + 2;
  if (settings.method == rar::writer::Method::BEST) size = std::min(size, 2 + BEST_CONTENT);
  size_t part = (size - 2) / count;

  std::vector<rar::writer::MemberSource> members(count);
  for (size_t i = 0; i < count; i++) {
    size_t length = i + 1 < count ? part : size - 2 - part * i;
    members[i].name = "m" + std::to_string(i) + ".bin";
    members[i].bytes.assign(content + part * i, content + part * i + length);
  }
  std::vector<uint8_t> archive;
  std::string error;
  if (!rar::writer::build_archive(members, settings, archive, error)) {
    fprintf(stderr, "round trip: the writer refused: %s\n", error.c_str());
    abort();
  }
  rar::ArchiveSource source =
      rar::archive_in_memory(archive.data(), archive.size(), "(round trip)");
  for (const rar::writer::MemberSource& m : members) expect_member(source, m, settings);
  return 0;
}
