// dispack test on damaged archives: random bytes, cuts at every header
// boundary, a wrong or missing password, members whose sizes lie. Each damaged
// member gets a FAILED line, the exit status is 1, and dispack itself never
// dies of the damage (it runs the player's reader, so neither does the player).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "rar/reader/archive_headers.h"
#include "rar/format/crc32.h"
#include "tests/rar/support/reader_support.h"
#include "rar/encoder/rar20_compressor.h"

namespace {

using namespace reader_test;

const char PASSWORD[] = "pR42tQ";

struct Result {
  int status;  // -1 when dispack did not exit by itself (a signal)
  std::string out;
};

class DispackOnDamage : public ::testing::Test {
 protected:
  Result test_archive(const Bytes& archive, const std::string& password = PASSWORD) {
    write_file(dir_.path("disk.rar"), archive);
    std::string command = "cd '" + dir_.root() + "' && '" DISPACK_BINARY "' test -p '" + password +
                          "' disk.rar >out.txt 2>&1 </dev/null";
    int raw = std::system(command.c_str());
    Bytes out = read_file(dir_.path("out.txt"));
    return Result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(out.begin(), out.end())};
  }
  TempDir dir_;
};

bool reports_failed(const Result& r, const std::string& member) {
  return r.out.find("FAILED  " + member + ":") != std::string::npos;
}

Bytes three_members(const std::string& password) {
  return archive_of({member("a.ogg", pattern_bytes(300, 1)), member("b.xm", pattern_bytes(77, 2)),
                     member("c.ogg", pattern_bytes(1000, 3))},
                    password);
}

// Behind a marker, random bytes never read as a sound member, nor as an
// empty archive: a main header that reaches past the end of the file is a cut.
TEST_F(DispackOnDamage, RandomBytesAreRefused) {
  for (size_t size : {0, 3, 7, 20, 33, 300, 5000}) {
    Bytes bytes = pattern_bytes(size, uint32_t(size) + 7);
    Result r = test_archive(bytes);
    EXPECT_EQ(r.status, 1) << size << " bytes\n" << r.out;
    bytes.insert(bytes.begin(), rar::RAR_MARKER, rar::RAR_MARKER + rar::MARKER_SIZE);
    r = test_archive(bytes);
    EXPECT_EQ(r.status, 1) << size << " bytes after the marker\n" << r.out;
    EXPECT_EQ(r.out.find("OK  "), std::string::npos) << size << " bytes after the marker\n"
                                                     << r.out;
  }
}

// Cuts inside a block damage exactly that block's member; a cut between
// blocks leaves a shorter archive whose members are all whole.
TEST_F(DispackOnDamage, CutAtEveryHeaderBoundary) {
  const char* names[] = {"a.ogg", "b.xm", "c.ogg"};
  for (const std::string password : {"", PASSWORD}) {
    Bytes archive = three_members(password);
    std::vector<size_t> block_ends;
    std::vector<std::pair<size_t, int>> cuts;  // offset, member damaged (-1: none)
    cuts.push_back({3, -1});
    cuts.push_back({rar::MARKER_SIZE + 5, -1});
    size_t at = rar::MARKER_SIZE + rar::MAIN_HEADER_SIZE;
    for (int m = 0; m < 3; m++) {
      size_t name_length = archive[at + 26] | archive[at + 27] << 8;
      size_t header_size = archive[at + 5] | archive[at + 6] << 8;
      size_t packed = archive[at + 7] | archive[at + 8] << 8 | archive[at + 9] << 16;
      for (size_t inside : {size_t(4), size_t(7), size_t(20), size_t(32), 32 + name_length / 2,
                            header_size, header_size + packed / 2})
        cuts.push_back({at + inside, m});
      at += header_size + packed;
      block_ends.push_back(at);
    }
    for (auto [offset, damaged] : cuts) {
      Result r = test_archive(Bytes(archive.begin(), archive.begin() + long(offset)), password);
      std::string where =
          "cut at " + std::to_string(offset) + (password.empty() ? "" : ", encrypted");
      ASSERT_NE(r.status, -1) << where;
      if (damaged < 0) {
        EXPECT_EQ(r.status, 1) << where << "\n" << r.out;  // no main header
        continue;
      }
      EXPECT_EQ(r.status, 1) << where << "\n" << r.out;
      for (int m = 0; m < damaged; m++)
        EXPECT_NE(r.out.find(std::string("OK      ") + names[m]), std::string::npos)
            << where << "\n"
            << r.out;
      EXPECT_NE(r.out.find("FAILED"), std::string::npos) << where << "\n" << r.out;
    }
    for (size_t end : block_ends) {
      Result r = test_archive(Bytes(archive.begin(), archive.begin() + long(end)), password);
      EXPECT_EQ(r.status, 0) << "cut between blocks at " << end << "\n" << r.out;
    }
  }
}

TEST_F(DispackOnDamage, WrongOrMissingPasswordFailsEveryMember) {
  Bytes archive = three_members(PASSWORD);
  for (const std::string password : {"pR42tq", ""}) {
    Result r = test_archive(archive, password);
    EXPECT_EQ(r.status, 1) << r.out;
    for (const char* name : {"a.ogg", "b.xm", "c.ogg"})
      EXPECT_TRUE(reports_failed(r, name)) << "password '" << password << "'\n" << r.out;
  }
}

// One member "b.xm" between two sound ones; `lie` changes its header.
Bytes archive_with_lying_member(void (*lie)(rar::FileHeader&, Bytes& data)) {
  Bytes out;
  rar::writer::put_marker(out);
  rar::writer::put_main_header(out, 0);
  Bytes a = pattern_bytes(100, 1), c = pattern_bytes(100, 3);
  rar::writer::put_file_header(out, stored_fields(a), "a.ogg");
  out.insert(out.end(), a.begin(), a.end());
  Bytes data = pattern_bytes(64, 2);
  rar::FileHeader h = stored_fields(data);
  lie(h, data);
  rar::writer::put_file_header(out, h, "b.xm");
  out.insert(out.end(), data.begin(), data.end());
  rar::writer::put_file_header(out, stored_fields(c), "c.ogg");
  out.insert(out.end(), c.begin(), c.end());
  return out;
}

uint32_t crc_of(const Bytes& bytes) {
  rar::crc32_build_table();
  return ~rar::crc32_update(0xFFFFFFFF, bytes.data(), uint32_t(bytes.size()));
}

TEST_F(DispackOnDamage, MembersWhoseSizesLie) {
  struct Case {
    const char* what;
    void (*lie)(rar::FileHeader&, Bytes&);
    bool chain_intact = true;  // c.ogg, after the liar, still reachable
  };
  const Case cases[] = {
      // The CRC is that of the data and the zeros a too-large buffer starts with.
      {"unpacked size beyond the data, CRC of the zero-filled rest",
       [](rar::FileHeader& h, Bytes& data) {
         Bytes padded = data;
         padded.resize(1000, 0);
         h.unpacked_size = 1000;
         h.data_crc = crc_of(padded);
       }},
      {"unpacked size of nearly 4 GiB",
       [](rar::FileHeader& h, Bytes&) { h.unpacked_size = 0xFFFFFFF0u; }},
      {"unpacked size of 2 GiB", [](rar::FileHeader& h, Bytes&) { h.unpacked_size = 0x80000000u; }},
      // The next header is read from inside the member's data.
      {"packed size short of the data", [](rar::FileHeader& h, Bytes&) { h.packed_size = 20; },
       false},
      // Ends inside a long match (short of the output at a literal would
      // just be a shorter member).
      {"compressed, unpacked size short of the output",
       [](rar::FileHeader& h, Bytes& data) {
         Bytes content(500, 'a');
         rar::encoder::compressor_start_archive(false);
         data = rar::encoder::compress_member(content.data(), uint32_t(content.size()),
                                              rar::encoder::PackLevel::NORMAL)
                    .bytes;
         h.method = rar::encoder::PACK_METHOD;
         h.packed_size = uint32_t(data.size());
         h.unpacked_size = 490;
         h.data_crc = crc_of(Bytes(content.begin(), content.begin() + 490));
       }},
      {"compressed, unpacked size far beyond the output",
       [](rar::FileHeader& h, Bytes& data) {
         Bytes content = pattern_bytes(500, 9);
         rar::encoder::compressor_start_archive(false);
         data = rar::encoder::compress_member(content.data(), uint32_t(content.size()),
                                              rar::encoder::PackLevel::NORMAL)
                    .bytes;
         h.method = rar::encoder::PACK_METHOD;
         h.packed_size = uint32_t(data.size());
         h.unpacked_size = 50000000;
       }},
  };
  for (const Case& c : cases) {
    Result r = test_archive(archive_with_lying_member(c.lie), "");
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out;
    EXPECT_TRUE(reports_failed(r, "b.xm")) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find("OK      a.ogg"), std::string::npos) << c.what << "\n" << r.out;
    if (c.chain_intact) {
      EXPECT_NE(r.out.find("OK      c.ogg"), std::string::npos) << c.what << "\n" << r.out;
    }
  }
}

// A packed size reaching past the end of the file hides every member after
// it: the member itself may still extract, but the archive is reported cut.
TEST_F(DispackOnDamage, PackedSizeBeyondTheEndIsACut) {
  Bytes archive =
      archive_with_lying_member([](rar::FileHeader& h, Bytes&) { h.packed_size = 100000; });
  Result r = test_archive(archive, "");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("FAILED  archive: archive cut"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("c.ogg"), std::string::npos) << r.out;
}

}  // namespace
