// dispack as authors use it: pack, list, test and extract round trips, the
// refusal to overwrite, exit codes and messages.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/reader_support.h"

namespace {

using namespace reader_test;

struct Result {
  int status;
  std::string out, err;
};

std::string quoted(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class Dispack : public ::testing::Test {
 protected:
  // Runs dispack in the test's folder with the given arguments.
  Result run(const std::vector<std::string>& args, const std::string& env = "") {
    std::string command = "cd " + quoted(dir_.root()) + " && " + env + " " + quoted(DISPACK_BINARY);
    for (const std::string& arg : args) command += " " + quoted(arg);
    command += " >" + quoted(dir_.path(".out")) + " 2>" + quoted(dir_.path(".err")) + " </dev/null";
    int raw = std::system(command.c_str());
    Bytes out = read_file(dir_.path(".out")), err = read_file(dir_.path(".err"));
    return Result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(out.begin(), out.end()),
                  std::string(err.begin(), err.end())};
  }
  std::string path(const std::string& name) const { return dir_.path(name); }
  // Files in the folder other than the given ones and the captured output.
  size_t stray_files(size_t expected) const {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.root()))
      if (entry.path().filename().string()[0] != '.') count++;
    return count - expected;
  }
  TempDir dir_;
};

size_t lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

TEST_F(Dispack, EncryptedAndPlainRoundTripsOfEverySize) {
  const size_t sizes[] = {0, 1, 15, 16, 17, 1048576 + 5};
  std::vector<std::string> pack_args = {"pack", "-m", "store", "disk.rar"};
  for (size_t size : sizes) {
    std::string name = "m" + std::to_string(size) + ".bin";
    write_file(path(name), pattern_bytes(size, uint32_t(size)));
    pack_args.push_back(name);
  }
  for (const std::string password : {"", "pR42tQ"}) {
    std::vector<std::string> args = pack_args;
    if (!password.empty()) args.insert(args.begin() + 1, {"-p", password});
    ASSERT_EQ(run(args).status, 0);
    Result tested = run({"test", "disk.rar"}, "DISPACK_PASSWORD=" + quoted(password));
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
    EXPECT_EQ(lines(tested.out), 6u);
    for (size_t size : sizes) {
      std::string name = "m" + std::to_string(size) + ".bin";
      std::string out = "out-" + name;
      Result extracted = run({"extract", "-p", password, "disk.rar", name, "-o", out});
      EXPECT_EQ(extracted.status, 0) << extracted.err;
      EXPECT_EQ(read_file(path(out)), pattern_bytes(size, uint32_t(size))) << name;
      std::filesystem::remove(path(out));
    }
    Result listed = run({"list", "disk.rar"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out.find("encrypted") != std::string::npos, !password.empty()) << listed.out;
  }
  Result wrong = run({"test", "-p", "wrong", "disk.rar"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.out.find("FAILED  m17.bin: CRC32 error"), std::string::npos) << wrong.out;
  EXPECT_NE(wrong.out.find("OK      m0.bin"), std::string::npos) << wrong.out;
}

TEST_F(Dispack, ExtractNeverOverwritesWithoutForceAndLeavesNoPartialFile) {
  write_file(path("track.ogg"), bytes_of("new bytes"));
  ASSERT_EQ(run({"pack", "-p", "pw", "disk.rar", "track.ogg"}).status, 0);
  write_file(path("track.ogg"), bytes_of("precious"));

  Result refused = run({"extract", "-p", "pw", "disk.rar", "track.ogg"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(lines(refused.err), 1u) << refused.err;
  EXPECT_EQ(read_file(path("track.ogg")), bytes_of("precious"));

  Result forced = run({"extract", "-f", "-p", "pw", "disk.rar", "TRACK.OGG"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(read_file(path("track.ogg")), bytes_of("new bytes"));

  Result failed = run({"extract", "-p", "not it", "disk.rar", "track.ogg", "-o", "copy.ogg"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err,
            "dispack: cannot extract track.ogg from disk.rar: CRC32 error - file couldn't be "
            "decompressed correctly!\n");
  EXPECT_FALSE(file_exists(path("copy.ogg")));
  EXPECT_EQ(stray_files(2), 0u);  // disk.rar and track.ogg only

  Result to_stdout = run({"extract", "disk.rar", "track.ogg", "-o", "-"}, "DISPACK_PASSWORD=pw");
  EXPECT_EQ(to_stdout.status, 0);
  EXPECT_EQ(to_stdout.out, "new bytes");
}

TEST_F(Dispack, PackNamesSolidFlagAndRefusals) {
  write_file(path("a.txt"), bytes_of("a"));
  write_file(path("b.txt"), bytes_of("b"));
  ASSERT_EQ(
      run({"pack", "--solid", "-m", "store", "disk.rar", "a.txt", "music/b.ogg=b.txt"}).status, 0);
  Result listed = run({"list", "disk.rar"});
  EXPECT_NE(listed.out.find("solid,"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("music/b.ogg"), std::string::npos) << listed.out;
  Result extracted = run({"extract", "disk.rar", "MUSIC\\B.OGG"});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(read_file(path("b.ogg")), bytes_of("b"));

  struct {
    std::vector<std::string> args;
    int status;
  } refusals[] = {
      {{"pack", "x.rar", "a.txt", "A.TXT=b.txt"}, 1},  // the player could not tell them apart
      {{"pack", "x.rar", std::string(260, 'n') + "=a.txt"}, 1},
      {{"pack", "-p", std::string(255, 'p'), "x.rar", "a.txt"}, 1},
      {{"pack", "x.rar", "missing.txt"}, 1},
      {{"extract", "disk.rar", "nothing.txt"}, 1},
      {{"list", "a.txt"}, 1},
      {{"pack", "-m", "bogus", "x.rar", "a.txt"}, 2},
      {{"pack", "x.rar"}, 2},
      {{"extract", "disk.rar"}, 2},
      {{"list", "--bogus", "disk.rar"}, 2},
      {{"frobnicate"}, 2},
      {{}, 2},
  };
  for (const auto& r : refusals) {
    Result result = run(r.args);
    EXPECT_EQ(result.status, r.status) << result.err;
    EXPECT_EQ(lines(result.err), 1u) << result.err;
    EXPECT_EQ(result.err.find(std::string(255, 'p')), std::string::npos);
  }
  EXPECT_FALSE(file_exists(path("x.rar")));
}

TEST_F(Dispack, HelpDescribesEveryCommand) {
  for (const char* command : {"list", "extract", "test", "pack"}) {
    Result help = run({command, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find(std::string("usage: dispack ") + command), std::string::npos);
  }
  Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("DISPACK_PASSWORD"), std::string::npos);
}

TEST_F(Dispack, ListsTheGenuineArchive) {
  const char* data = getenv("MUSICDISK_TEST_DATA");
  ASSERT_NE(data, nullptr);
  Result listed = run({"list", std::string(data) + "/genuine-rar20-two-members.rar"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("not solid, 2 members"), std::string::npos) << listed.out;
  EXPECT_NE(
      listed.out.find("a.txt                            33         46   139%   20  compressed"),
      std::string::npos)
      << listed.out;
  EXPECT_NE(
      listed.out.find("b.txt                            35         48   137%   20  compressed"),
      std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.out.find("problem"), std::string::npos) << listed.out;
}

TEST_F(Dispack, ListReportsHeaderProblems) {
  Bytes a;
  rarwriter::put_marker(a);
  rarwriter::put_main_header(a, 0);
  size_t header = a.size();
  Bytes data = bytes_of("abc");
  rarwriter::put_file_header(a, stored_fields(data), "x");
  a.insert(a.end(), data.begin(), data.end());
  a[header] ^= 1;
  rarwriter::put_block(a, rar::SUB_HEAD, 0, bytes_of("s"));
  write_file(path("bad.rar"), a);
  Result listed = run({"list", "bad.rar"});
  EXPECT_NE(listed.out.find("  problem: file header broken"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("problem: sub-block at offset"), std::string::npos) << listed.out;
  Result tested = run({"test", "bad.rar"});
  EXPECT_EQ(tested.status, 1);
  EXPECT_NE(tested.out.find("OK      x  (file header broken)"), std::string::npos) << tested.out;
}

}  // namespace
