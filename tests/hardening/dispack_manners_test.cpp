// dispack under interruption, damage and the mistakes people make: nothing
// left behind, nothing reported as fine that is not, and folders, links and
// odd names handled as tar users expect.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/dispack/dispack_runner.h"
#include "rar/reader/archive_headers.h"
#include "tests/rar/support/reader_support.h"

namespace {

using namespace reader_test;
using dispack_runner::has;
using dispack_runner::Outcome;
namespace fs = std::filesystem;

class Manners : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path(name); }
  Outcome dispack(const std::vector<std::string>& args) {
    return dispack_runner::run(dir_.root(), args);
  }
  // Every name below the test's folder but the captured output.
  std::set<std::string> tree() const {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_.root())) {
      std::string name = fs::relative(e.path(), dir_.root()).string();
      if (name.compare(0, 4, ".out") != 0 && name.compare(0, 4, ".err") != 0) names.insert(name);
    }
    return names;
  }
  TempDir dir_;
};

// Interrupted halfway through writing, pack and extract leave nothing: no
// archive, no extracted file, no hidden partial file.
TEST_F(Manners, SignalsLeaveNothingBehind) {
  // Lines that compress, so that extracting decodes for a while.
  Bytes big;
  for (uint32_t i = 0; big.size() < (40u << 20); i++) {
    std::string line = "line " + std::to_string(i * 7919u % 100003u) + " of the tune\n";
    big.insert(big.end(), line.begin(), line.end());
  }
  write_file(path("big.bin"), big);
  ASSERT_EQ(dispack({"pack", "-q", "-m", "fast", "whole.rar", "big.bin"}).status, 0);
  const std::set<std::string> before = tree();
  const struct {
    std::vector<std::string> args;
    int signal_number;
    int after_ms;
  } cases[] = {
      {{"pack", "-q", "new.rar", "big.bin"}, SIGINT, 150},
      {{"pack", "-q", "new.rar", "big.bin"}, SIGTERM, 400},
      {{"pack", "-q", "-m", "best", "new.rar", "big.bin"}, SIGHUP, 250},
      {{"extract", "-q", "-C", "out", "whole.rar"}, SIGINT, 30},
      {{"extract", "-q", "-C", "out", "whole.rar"}, SIGTERM, 80},
  };
  for (const auto& c : cases) {
    pid_t pid = dispack_runner::start(dir_.root(), c.args);
    usleep(useconds_t(c.after_ms) * 1000);
    kill(pid, c.signal_number);
    Outcome r = dispack_runner::finish(dir_.root(), pid);
    std::string what = c.args[0] + " stopped by signal " + std::to_string(c.signal_number);
    if (r.status == 0) {  // finished before the signal: nothing to judge
      fs::remove_all(path("out"));
      fs::remove(path("new.rar"));
      continue;
    }
    EXPECT_EQ(r.status, 128 + c.signal_number) << what << r.err;
    std::set<std::string> after = tree();
    after.erase("out");  // the folder -C names is made before any member
    // A member may be finished just before the signal: then it is whole.
    if (after.erase("out/big.bin")) {
      EXPECT_TRUE(read_file(path("out/big.bin")) == big) << what;
    }
    EXPECT_EQ(after, before) << what;
    fs::remove_all(path("out"));
  }
}

// A byte changed in a member's header (its name, its time) makes the
// header's CRC fail: test and extract exit 1 naming the member, and extract
// still writes the data it could check.
TEST_F(Manners, DamagedHeadersFail) {
  const struct {
    const char* what;
    size_t offset;  // into the member's header
  } cases[] = {{"name", rar::FILE_HEADER_SIZE + 1}, {"time", 21}, {"host", 15}};
  for (const auto& c : cases) {
    Bytes archive =
        archive_of({member("good.ogg", bytes_of("fine")), member("hurt.ogg", bytes_of("data"))});
    size_t second = rar::MARKER_SIZE + rar::MAIN_HEADER_SIZE + rar::FILE_HEADER_SIZE + 8 + 4;
    archive[second + c.offset] ^= 0x01;
    write_file(path("d.rar"), archive);
    Outcome tested = dispack({"test", "d.rar"});
    EXPECT_EQ(tested.status, 1) << c.what << tested.out;
    EXPECT_TRUE(has(tested.out, "OK      good.ogg")) << c.what << tested.out;
    EXPECT_TRUE(has(tested.out, "file header broken")) << c.what << tested.out;
    fs::remove_all(path("out"));
    Outcome extracted = dispack({"extract", "-C", "out", "d.rar"});
    EXPECT_EQ(extracted.status, 1) << c.what << extracted.err;
    EXPECT_TRUE(has(extracted.err, "file header broken")) << c.what << extracted.err;
    EXPECT_EQ(read_file(path("out/good.ogg")), bytes_of("fine")) << c.what;
    Outcome listed = dispack({"list", "d.rar"});
    EXPECT_EQ(listed.status, 1) << c.what << listed.out;
  }
}

// Output that never arrives is a failure, whatever the command.
TEST_F(Manners, WriteErrorsOnStandardOutputFail) {
  write_file(path("a.rar"), archive_of({member("a.ogg", bytes_of("a"))}));
  for (std::string command :
       {"list a.rar", "test a.rar", "--help", "list --help", "extract a.rar a.ogg -o -"}) {
    std::string line =
        "cd '" + dir_.root() + "' && '" DISPACK_BINARY "' " + command + " >/dev/full 2>err.txt";
    int raw = std::system(line.c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 1) << command;
    Bytes err = read_file(path("err.txt"));
    EXPECT_TRUE(has(std::string(err.begin(), err.end()), "No space left on device")) << command;
  }
}

// Folders come back with their own modes and times, after their contents;
// an empty one comes back too.
TEST_F(Manners, FoldersRoundTrip) {
  fs::create_directories(path("music/private"));
  fs::create_directories(path("music/empty"));
  write_file(path("music/private/tune.xm"), bytes_of("tune"));
  chmod(path("music/private").c_str(), 0700);
  utimbuf old{1262304000, 1262304000};  // 2010-01-01
  utime(path("music/private").c_str(), &old);
  utime(path("music/empty").c_str(), &old);
  ASSERT_EQ(dispack({"pack", "-q", "m.rar", "music"}).status, 0);
  Outcome listed = dispack({"list", "m.rar"});
  EXPECT_TRUE(has(listed.out, "music/private/\n")) << listed.out;
  Outcome extracted = dispack({"extract", "-C", "out", "m.rar"});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  struct stat info;
  ASSERT_EQ(stat(path("out/music/private").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_NEAR(double(info.st_mtime), 1262304000.0, 2.0);
  ASSERT_EQ(stat(path("out/music/empty").c_str(), &info), 0);
  EXPECT_NEAR(double(info.st_mtime), 1262304000.0, 2.0);
  EXPECT_EQ(read_file(path("out/music/private/tune.xm")), bytes_of("tune"));
}

TEST_F(Manners, PackingMistakes) {
  fs::create_directories(path("tracks/sub"));
  write_file(path("tracks/a.xm"), bytes_of("a"));
  write_file(path("elsewhere.ogg"), bytes_of("kept elsewhere"));
  fs::create_symlink("../elsewhere.ogg", path("tracks/linked.ogg"));
  fs::create_symlink("..", path("tracks/sub/up"));

  // Links: a file's is followed, a folder's is skipped; both say so.
  Outcome packed = dispack({"pack", "-q", "t.rar", "tracks"});
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_TRUE(has(packed.err, "tracks/linked.ogg")) << packed.err;
  EXPECT_TRUE(has(packed.err, "tracks/sub/up: a symbolic link to a folder")) << packed.err;
  EXPECT_TRUE(has(dispack({"list", "t.rar"}).out, "tracks/linked.ogg\n"));

  // Packing a folder into an archive inside it, twice: the archive is not
  // packed into itself.
  ASSERT_EQ(dispack({"pack", "-q", "tracks/in.rar", "tracks"}).status, 0);
  Outcome again = dispack({"pack", "-q", "tracks/in.rar", "tracks"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(has(again.err, "tracks/in.rar: it is the archive being written")) << again.err;
  EXPECT_FALSE(has(dispack({"list", "tracks/in.rar"}).out, "in.rar\n"));

  // A backslash in a file's name would come back as a folder.
  write_file(path("tracks/x\\y.txt"), bytes_of("x"));
  Outcome refused = dispack({"pack", "-q", "b.rar", "tracks"});
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_TRUE(has(refused.err, "the name holds a '\\'")) << refused.err;
  EXPECT_FALSE(fs::exists(path("b.rar")));

  // The real cause: a folder where the archive should go.
  fs::create_directories(path("folder.rar"));
  Outcome into_folder = dispack({"pack", "-q", "folder.rar", "elsewhere.ogg"});
  EXPECT_EQ(into_folder.status, 1);
  EXPECT_TRUE(has(into_folder.err, "folder.rar: is a directory")) << into_folder.err;
}

TEST_F(Manners, ListShowsTheLevelEachMemberWasPackedAt) {
  write_file(path("t.txt"), bytes_of(std::string(4000, 't')));
  for (std::string level : {"fast", "normal", "best"}) {
    ASSERT_EQ(dispack({"pack", "-q", "-m", level, level + ".rar", "t.txt"}).status, 0);
    Outcome listed = dispack({"list", level + ".rar"});
    EXPECT_TRUE(has(listed.out, "  " + level + " ")) << listed.out;
    EXPECT_EQ(dispack({"test", level + ".rar"}).status, 0);
  }
}

// A named member before a sub-block is delivered whole: that is success.
TEST_F(Manners, NamedMemberBeforeASubBlock) {
  Bytes archive;
  rar::writer::put_marker(archive);
  rar::writer::put_main_header(archive, 0);
  Bytes data = bytes_of("first");
  rar::writer::put_file_header(archive, stored_fields(data), "first.ogg");
  archive.insert(archive.end(), data.begin(), data.end());
  rar::writer::put_block(archive, rar::SUB_HEAD, 0, bytes_of("s"));
  write_file(path("s.rar"), archive);
  Outcome one = dispack({"extract", "s.rar", "first.ogg", "-o", "first.ogg"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(read_file(path("first.ogg")), data);
  Outcome all = dispack({"extract", "-C", "all", "s.rar"});
  EXPECT_EQ(all.status, 1) << all.err;
  EXPECT_TRUE(has(all.err, "a sub-block")) << all.err;
}

TEST_F(Manners, AnEncryptedArchiveWithoutAPasswordSaysSoOnce) {
  write_file(
      path("e.rar"),
      archive_of({member("a.ogg", bytes_of("a")), member("b.ogg", bytes_of("b"))}, "secret"));
  Outcome tested = dispack({"test", "e.rar"});
  EXPECT_EQ(tested.status, 1);
  EXPECT_TRUE(has(tested.out, "FAILED  a.ogg: encrypted, and no password was given")) << tested.out;
  size_t first = tested.err.find("the archive is encrypted");
  EXPECT_NE(first, std::string::npos) << tested.err;
  EXPECT_EQ(tested.err.find("the archive is encrypted", first + 1), std::string::npos);
}

// A pipe or device named as the output is written into, as a redirection
// would, and stays what it was: with -f it was once replaced by a file
// (as root, /dev/null so replaced breaks the whole system). An archive,
// rewritten in place as it is made, goes only to a regular file.
TEST_F(Manners, ADeviceOrPipeAsOutputIsWrittenIntoNeverReplaced) {
  write_file(path("a.rar"), archive_of({member("a.ogg", bytes_of("tune"))}));
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink("pipe", path("link").c_str()), 0);
  for (std::vector<std::string> args :
       {std::vector<std::string>{"extract", "-o", "pipe", "a.rar", "a.ogg"},
        {"extract", "-f", "-o", "pipe", "a.rar", "a.ogg"},
        {"extract", "-f", "-o", "link", "a.rar", "a.ogg"}}) {
    std::string got;
    std::thread reader([&] {
      Bytes bytes = read_file(path("pipe"));
      got.assign(bytes.begin(), bytes.end());
    });
    // Held open, so that the reader ends once dispack is done, whatever it did.
    int writer = open(path("pipe").c_str(), O_WRONLY);
    Outcome extracted = dispack(args);
    close(writer);
    reader.join();
    EXPECT_EQ(extracted.status, 0) << args[2] << extracted.err;
    EXPECT_EQ(got, "tune") << args[2];
  }
  Outcome full = dispack({"extract", "-o", "/dev/full", "a.rar", "a.ogg"});
  EXPECT_EQ(full.status, 1);
  EXPECT_TRUE(has(full.err, "cannot write /dev/full: No space left on device")) << full.err;
  Outcome packed = dispack({"pack", "-f", "pipe", "a.rar"});
  EXPECT_EQ(packed.status, 1);
  EXPECT_TRUE(has(packed.err, "pipe is not a regular file")) << packed.err;
  struct stat info;
  ASSERT_EQ(lstat(path("pipe").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ASSERT_EQ(lstat(path("link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

}  // namespace
