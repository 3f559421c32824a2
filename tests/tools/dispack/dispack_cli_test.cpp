// dispack as authors use it: pack, list, test and extract round trips, the
// refusal to overwrite, exit codes and messages.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "playback/playlist.h"
#include "rar/format/debug_log.h"
#include "rar/format/format_testing.h"
#include "tests/platform/audio/fixtures.h"
#include "tests/rar/support/reader_support.h"
#include "tests/tools/dispack/dispack_runner.h"

namespace {

using namespace reader_test;

using Result = dispack_runner::Outcome;

class Dispack : public ::testing::Test {
 protected:
  // Runs dispack in the test's folder with the given arguments and, when
  // given, one more NAME=value in its environment.
  Result run(const std::vector<std::string>& args, const std::string& env = "") {
    return dispack_runner::run(dir_.root(), args, mode_t(-1),
                               env.empty() ? std::vector<std::string>{} : std::vector{env});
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

// Stored, and at the default level in a solid archive, where the noise
// members do not shrink and are stored after all (cut off and read again)
// between text members compressed across several read chunks.
TEST_F(Dispack, EncryptedAndPlainRoundTripsOfEverySize) {
  const size_t sizes[] = {0, 1, 15, 16, 17, 1048576 + 5};
  std::vector<std::string> names;
  std::vector<Bytes> contents;
  for (size_t size : sizes) {
    names.push_back("m" + std::to_string(size) + ".bin");
    contents.push_back(pattern_bytes(size, uint32_t(size)));
  }
  std::string text;
  for (int line = 0; text.size() < 700000; line++)
    text += "track " + std::to_string(line % 997) + " of the disk, pattern " +
            std::to_string(line % 61) + "\n";
  names.insert(names.begin() + 2, {"text1.txt", "text2.txt"});
  contents.insert(contents.begin() + 2, {bytes_of(text), bytes_of(text.substr(0, 350001))});
  for (size_t i = 0; i < names.size(); i++) write_file(path(names[i]), contents[i]);
  for (const std::string password : {"", "pR42tQ"}) {
    for (const char* level : {"store", "auto"}) {
      SCOPED_TRACE(std::string(level) + (password.empty() ? "" : " encrypted"));
      std::vector<std::string> args = {"pack", "-f", "--solid", "-m", level, "disk.rar"};
      if (!password.empty()) args.insert(args.begin() + 1, {"-p", password});
      args.insert(args.end(), names.begin(), names.end());
      ASSERT_EQ(run(args).status, 0);
      Result tested = run({"test", "disk.rar"}, "DISPACK_PASSWORD=" + password);
      EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
      EXPECT_EQ(lines(tested.out), names.size());
      for (size_t i = 0; i < names.size(); i++) {
        std::string out = "out-" + names[i];
        Result extracted = run({"extract", "-p", password, "disk.rar", names[i], "-o", out});
        EXPECT_EQ(extracted.status, 0) << extracted.err;
        EXPECT_EQ(read_file(path(out)), contents[i]) << names[i];
        std::filesystem::remove(path(out));
      }
      Result listed = run({"list", "disk.rar"});
      EXPECT_EQ(listed.status, 0);
      EXPECT_EQ(listed.out.find("encrypted") != std::string::npos, !password.empty()) << listed.out;
      if (std::string(level) == "auto") {
        EXPECT_LT(std::filesystem::file_size(path("disk.rar")), 1200000u);
        auto line_of = [&](const std::string& name) {
          size_t end = listed.out.find(" " + name + "\n");
          return listed.out.substr(listed.out.rfind('\n', end) + 1,
                                   end - listed.out.rfind('\n', end));
        };
        EXPECT_NE(line_of("m1048581.bin").find("stored"), std::string::npos) << listed.out;
        EXPECT_NE(line_of("text2.txt").find("solid"), std::string::npos) << listed.out;
      }
    }
  }
  Result wrong = run({"test", "-p", "wrong", "disk.rar"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.out.find("FAILED  m1.bin: wrong password or damaged data (CRC32 error"),
            std::string::npos)
      << wrong.out;
  EXPECT_NE(wrong.out.find("OK      m0.bin"), std::string::npos) << wrong.out;
  EXPECT_EQ(wrong.err, "");
}

TEST_F(Dispack, ExtractNeverOverwritesWithoutForceAndLeavesNoPartialFile) {
  write_file(path("track.ogg"), bytes_of("new bytes"));
  ASSERT_EQ(run({"pack", "-p", "pw", "disk.rar", "track.ogg"}).status, 0);
  write_file(path("track.ogg"), bytes_of("precious"));

  Result refused = run({"extract", "-p", "pw", "disk.rar", "track.ogg"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "dispack: ./track.ogg exists (use -f to overwrite); track.ogg skipped\n");
  EXPECT_EQ(read_file(path("track.ogg")), bytes_of("precious"));

  Result forced = run({"extract", "-f", "-p", "pw", "disk.rar", "TRACK.OGG"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(read_file(path("track.ogg")), bytes_of("new bytes"));

  Result failed = run({"extract", "-p", "not it", "disk.rar", "track.ogg", "-o", "copy.ogg"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err,
            "dispack: cannot extract track.ogg: wrong password or damaged data (CRC32 error - "
            "file couldn't be decompressed correctly!)\n");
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
  EXPECT_NE(listed.out.find("Archive disk.rar: solid"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("music/b.ogg"), std::string::npos) << listed.out;
  Result extracted = run({"extract", "disk.rar", "MUSIC\\B.OGG"});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(read_file(path("music/b.ogg")), bytes_of("b"));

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
      {{"extract", "-o", "x", "disk.rar"}, 2},
      {{"extract"}, 2},
      {{"pack", "x.rar", "../a.txt=a.txt"}, 2},
      {{"pack", "x.rar", "/a.txt=a.txt"}, 2},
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
  EXPECT_NE(help.out.find("MUSICDISK_CPU"), std::string::npos);
}

// MUSICDISK_CPU caps the cipher's and the CRC's paths: every cap gives the
// same bytes, an encrypted stored member with a partial last block and a
// compressed one; a name dispack does not know is wrong usage before any
// work is done.
TEST_F(Dispack, EveryCpuCapGivesTheSameBytesAndUnknownOnesAreRefused) {
  Bytes noise = pattern_bytes(300007, 5);
  std::string text;
  while (text.size() < 200000) text += "cap " + std::to_string(text.size() % 977) + "\n";
  write_file(path("noise.bin"), noise);
  write_file(path("text.txt"), bytes_of(text));
  ASSERT_EQ(run({"pack", "-p", "pw", "-m", "store", "stored.rar", "noise.bin"}).status, 0);
  ASSERT_EQ(run({"pack", "-p", "pw", "-m", "best", "packed.rar", "text.txt"}).status, 0);
  for (const char* cap : {"", "plain", "avx2", "avx512"}) {
    SCOPED_TRACE(std::string("MUSICDISK_CPU=") + cap);
    std::string env = std::string("MUSICDISK_CPU=") + cap;
    Result tested = run({"test", "-p", "pw", "stored.rar"}, env);
    EXPECT_EQ(tested.status, 0) << tested.err;
    ASSERT_EQ(run({"extract", "-p", "pw", "stored.rar", "noise.bin", "-o", "n.out"}, env).status,
              0);
    EXPECT_EQ(read_file(path("n.out")), noise);
    ASSERT_EQ(run({"extract", "-p", "pw", "packed.rar", "text.txt", "-o", "t.out"}, env).status, 0);
    EXPECT_EQ(read_file(path("t.out")), bytes_of(text));
    std::filesystem::remove(path("n.out"));
    std::filesystem::remove(path("t.out"));
  }
  for (const char* wrong : {"AVX2", "avx", "sse2", "best", "avx512 "}) {
    Result refused = run({"extract", "-p", "pw", "stored.rar", "noise.bin", "-o", "n.out"},
                         std::string("MUSICDISK_CPU=") + wrong);
    EXPECT_EQ(refused.status, 2) << wrong;
    EXPECT_NE(refused.err.find("MUSICDISK_CPU"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(path("n.out"))) << wrong;
  }
}

TEST_F(Dispack, ListsTheGenuineArchive) {
  const char* data = getenv("MUSICDISK_TEST_DATA");
  ASSERT_NE(data, nullptr);
  Result listed = run({"list", std::string(data) + "/genuine-rar20-two-members.rar"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("not solid, 2 members"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("        33         46   139%  normal   "), std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("  -               a.txt\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("        35         48   137%  normal   "), std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.out.find("problem"), std::string::npos) << listed.out;
}

TEST_F(Dispack, ListReportsHeaderProblems) {
  Bytes a;
  rar::writer::put_marker(a);
  rar::writer::put_main_header(a, 0);
  size_t header = a.size();
  Bytes data = bytes_of("abc");
  rar::writer::put_file_header(a, stored_fields(data), "x");
  a.insert(a.end(), data.begin(), data.end());
  a[header] ^= 1;
  rar::writer::put_block(a, rar::SUB_HEAD, 0, bytes_of("s"));
  write_file(path("bad.rar"), a);
  Result listed = run({"list", "bad.rar"});
  EXPECT_NE(listed.out.find("  problem: file header broken"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("problem: sub-block at offset"), std::string::npos) << listed.out;
  Result tested = run({"test", "bad.rar"});
  EXPECT_EQ(tested.status, 1);
  // The data are whole, but the name or time they would be written under
  // may not be: a damaged header is a failure.
  EXPECT_NE(tested.out.find("FAILED  x: the data is whole, but its file header broken"),
            std::string::npos)
      << tested.out;
}

void set_time_and_mode(const std::string& file, time_t when, mode_t mode) {
  utimbuf times{when, when};
  ASSERT_EQ(utime(file.c_str(), &times), 0);
  ASSERT_EQ(chmod(file.c_str(), mode), 0);
}

TEST_F(Dispack, FoldersRoundTripWithTimesAndPermissions) {
  std::filesystem::create_directories(path("music/sub"));
  struct {
    const char* name;
    Bytes bytes;
    mode_t mode;
  } files[] = {{"music/tune.xm", pattern_bytes(70000, 3), 0751},
               {"music/sub/loop.ogg", pattern_bytes(1500000, 4), 0640},
               {"music/sub/setuid", bytes_of("s"), 04755},
               {"music/empty", {}, 0600}};
  const time_t when = 1589000000;  // an even second, as MS-DOS times hold
  for (const auto& f : files) {
    write_file(path(f.name), f.bytes);
    set_time_and_mode(path(f.name), when, f.mode);
  }
  for (const char* level : {"store", "auto"}) {
    std::filesystem::remove_all(path("out"));
    ASSERT_EQ(run({"pack", "-f", "-m", level, "disk.rar", "music"}).status, 0) << level;
    Result listed = run({"list", "disk.rar"});
    size_t order[4];
    const char* expected_order[] = {"music/empty", "music/sub/loop.ogg", "music/sub/setuid",
                                    "music/tune.xm"};
    for (int i = 0; i < 4; i++) order[i] = listed.out.find(std::string(expected_order[i]) + "\n");
    for (int i = 0; i < 4; i++) EXPECT_NE(order[i], std::string::npos) << listed.out;
    EXPECT_TRUE(std::is_sorted(order, order + 4)) << listed.out;

    Result extracted = run({"extract", "-C", "out", "disk.rar"});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(extracted.err, "");
    for (const auto& f : files) {
      std::string out = path(std::string("out/") + f.name);
      EXPECT_EQ(read_file(out), f.bytes) << f.name;
      struct stat info;
      ASSERT_EQ(stat(out.c_str(), &info), 0) << f.name;
      EXPECT_EQ(info.st_mtime, when) << f.name;
      EXPECT_EQ(info.st_mode & 07777, f.mode & 0777) << f.name << ": rwx only, never set-id";
    }
  }
  // The player asks for top-level tracks by their plain names.
  write_file(path("top.ogg"), bytes_of("top"));
  ASSERT_EQ(run({"pack", "-f", "disk.rar", "top.ogg", "music"}).status, 0);
  open_log_at(path("log.txt"));
  Extraction top = extract(path("disk.rar"), "top.ogg");
  EXPECT_TRUE(top.ok);
  Extraction nested = extract(path("disk.rar"), "music/sub/loop.ogg");
  EXPECT_TRUE(nested.ok);
  rar::debug_log_reset_for_tests();
}

// Archives as an attacker would make them: names that lead out of the
// target folder or carry terminal controls.
TEST_F(Dispack, HostileNamesAreRefusedAndShownEscaped) {
  Bytes a;
  rar::writer::put_marker(a);
  rar::writer::put_main_header(a, 0);
  const std::string hostile[] = {"..\\evil.txt",   "/abs.txt",      "a/../../up.txt",
                                 "C:\\drive.txt",  "ok\\..\\..\\x", "esc\x1b[2Jcls.txt",
                                 "line\nforged OK"};
  Bytes data = bytes_of("payload");
  for (const std::string& name : hostile) {
    rar::writer::put_file_header(a, stored_fields(data), name);
    a.insert(a.end(), data.begin(), data.end());
  }
  rar::writer::put_file_header(a, stored_fields(data), "good.txt");
  a.insert(a.end(), data.begin(), data.end());
  std::filesystem::create_directories(path("jail/out"));
  write_file(path("jail/bad.rar"), a);

  Result extracted = run({"extract", "-C", "jail/out", "jail/bad.rar"});
  EXPECT_EQ(extracted.status, 1);
  EXPECT_EQ(read_file(path("jail/out/good.txt")), data);
  size_t written = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(path("jail")))
    written += e.is_regular_file();
  EXPECT_EQ(written, 2u) << "only bad.rar and good.txt";
  EXPECT_FALSE(file_exists("/abs.txt"));
  EXPECT_EQ(lines(extracted.err), std::size(hostile)) << extracted.err;
  EXPECT_NE(extracted.err.find("refusing member ..\\evil.txt"), std::string::npos);
  EXPECT_NE(extracted.err.find("esc\\x1b[2Jcls.txt"), std::string::npos) << extracted.err;
  EXPECT_NE(extracted.err.find("line\\x0aforged OK"), std::string::npos) << extracted.err;

  for (const char* command : {"list", "test"}) {
    Result shown = run({command, "jail/bad.rar"});
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << command;
    EXPECT_NE(shown.out.find("esc\\x1b[2Jcls.txt"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("\nforged OK"), std::string::npos) << shown.out;
  }

  write_file(path("a.txt"), data);
  for (const char* name : {"..\\a.txt", "x/./a.txt", "x//a.txt", "D:a.txt", "bell\x07.txt"}) {
    Result refused = run({"pack", "x.rar", std::string(name) + "=a.txt"});
    EXPECT_EQ(refused.status, 2) << name;
    EXPECT_EQ(refused.err.find('\x07'), std::string::npos);
  }
  EXPECT_FALSE(file_exists(path("x.rar")));
}

TEST_F(Dispack, NothingIsLostWithoutForce) {
  write_file(path("notes.txt"), bytes_of("my notes"));
  write_file(path("a.txt"), bytes_of("a"));
  Result refused = run({"pack", "notes.txt", "a.txt"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("notes.txt exists and is not a RAR archive (use -f"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(read_file(path("notes.txt")), bytes_of("my notes"));
  EXPECT_EQ(run({"pack", "-f", "notes.txt", "a.txt"}).status, 0);
  EXPECT_EQ(run({"pack", "notes.txt", "a.txt"}).status, 0) << "an archive is replaced";

  // A whole-archive extraction skips what exists and brings out the rest.
  std::filesystem::create_directories(path("out"));
  write_file(path("b.txt"), bytes_of("b"));
  ASSERT_EQ(run({"pack", "disk.rar", "a.txt", "b.txt"}).status, 0);
  write_file(path("out/a.txt"), bytes_of("precious"));
  Result skipped = run({"extract", "-C", "out", "disk.rar"});
  EXPECT_EQ(skipped.status, 1);
  EXPECT_EQ(skipped.err, "dispack: out/a.txt exists (use -f to overwrite); a.txt skipped\n");
  EXPECT_EQ(read_file(path("out/a.txt")), bytes_of("precious"));
  EXPECT_EQ(read_file(path("out/b.txt")), bytes_of("b"));
  EXPECT_EQ(run({"extract", "-f", "-C", "out", "disk.rar"}).status, 0);
  EXPECT_EQ(read_file(path("out/a.txt")), bytes_of("a"));
}

TEST_F(Dispack, ReasonsNameTheSystemsCauseAndLongNamesExtract) {
  Result missing = run({"list", "nowhere.rar"});
  EXPECT_EQ(missing.err, "dispack: cannot open nowhere.rar: No such file or directory\n");
  Result no_input = run({"pack", "x.rar", "nothing.txt"});
  EXPECT_EQ(no_input.err, "dispack: cannot pack nothing.txt: No such file or directory\n");

  std::string long_name(250, 'n');
  write_file(path(long_name), bytes_of("long"));
  ASSERT_EQ(run({"pack", "disk.rar", long_name}).status, 0);
  std::filesystem::remove(path(long_name));
  Result extracted = run({"extract", "disk.rar"});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(read_file(path(long_name)), bytes_of("long"));
  EXPECT_EQ(run({"--version"}).out, std::string("dispack ") + MUSICDISK_VERSION + "\n");
}

// A disk of the player's six tracks: one-second Ogg streams and a module.
std::vector<rar::writer::MemberSource> disk_tracks() {
  fixtures::Bytes ogg =
      fixtures::make_ogg_vorbis(44100, 2, fixtures::sine(44100, 2, 44100, 440, 0.3));
  fixtures::Bytes xm = fixtures::make_xm(2, 200);  // 200 rows at 100 rows a second
  std::vector<rar::writer::MemberSource> tracks;
  for (const char* name : musicdisk::playlist_names) {
    bool module = std::string(name).find(".xm") != std::string::npos;
    tracks.push_back(
        member(name, module ? Bytes(xm.begin(), xm.end()) : Bytes(ogg.begin(), ogg.end())));
  }
  return tracks;
}

TEST_F(Dispack, CheckLoadsEveryTrackAsThePlayerDoes) {
  const std::vector<rar::writer::MemberSource> tracks = disk_tracks();
  // Packs the disk with the player's password and checks it; `found` must be in the output.
  auto check = [&](const std::vector<rar::writer::MemberSource>& disk, int status,
                   const std::vector<std::string>& found, const std::string& password = "") {
    write_file(path("file_id.dis"), archive_of(disk, PLAYER_PASSWORD));
    std::vector<std::string> args = {"check", "file_id.dis"};
    if (!password.empty()) args.insert(args.begin() + 1, {"-p", password});
    Result r = run(args);
    EXPECT_EQ(r.status, status) << r.out << r.err;
    for (const std::string& text : found) EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
    return r;
  };
  Result good = check(tracks, 0,
                      {" 1  qib-robot2.ogg       stream      1.0 s  from the archive",
                       " 2  qib-siner.xm         module      2.0 s", "verdict: this disk plays"});
  EXPECT_EQ(good.err, "");
  check(tracks, 1, {"qib-robot2.ogg       FAILED  wrong password or damaged data"}, "not it");

  // One track missing, then found where the player falls back to.
  std::vector<rar::writer::MemberSource> missing = tracks;
  missing.erase(missing.begin() + 3);
  check(missing, 1,
        {" 4  qib-robot3.ogg       FAILED  not in the archive, and no data/qib-robot3.ogg",
         "1 of 6 tracks fail"});
  std::filesystem::create_directories(path("data"));
  write_file(path("data/qib-robot3.ogg"), tracks[3].bytes);
  check(missing, 0, {"from data/qib-robot3.ogg"});

  // A module under a stream's name: the player would hand it to the stream decoder.
  std::vector<rar::writer::MemberSource> mixed_up = tracks;
  mixed_up[0].bytes = tracks[1].bytes;
  check(mixed_up, 1, {"qib-robot2.ogg       FAILED  the audio library refuses it as a stream"});
}

}  // namespace
