// dispack against archives made to hurt the person who extracts them: links
// planted inside the target folder, empty folder arguments, cuts that used
// to pass for success, headers that would turn every few bytes into a member,
// permission bits that ignore the umask, names that drive the terminal, and
// loose tracks that never end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "playback/playlist.h"
#include "rar/reader/archive_headers.h"
#include "rar/format/crc32.h"
#include "tests/tools/dispack/dispack_runner.h"
#include "tests/rar/support/reader_support.h"

namespace {

using namespace reader_test;
namespace fs = std::filesystem;

using dispack_runner::finish;
using dispack_runner::has;
using dispack_runner::Outcome;
using dispack_runner::run;
using dispack_runner::start;

class Hostile : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path(name); }
  Outcome dispack(const std::vector<std::string>& args, mode_t mask = mode_t(-1)) {
    return run(dir_.root(), args, mask);
  }
  TempDir dir_;
};

// A folder that already stands inside the target as a symbolic link leads
// elsewhere: members below it are refused, with -f or without, and a link
// in a member's own place is replaced, never written through.
TEST_F(Hostile, LinksInsideTheTargetAreNeverFollowed) {
  write_file(path("a.rar"), archive_of({member("link/new", bytes_of("new")),
                                        member("link/target", bytes_of("evil")),
                                        member("file", bytes_of("mine"))}));
  fs::create_directories(path("outside"));
  fs::create_directories(path("out"));
  write_file(path("outside/target"), bytes_of("precious"));
  write_file(path("outside/file"), bytes_of("precious too"));
  fs::create_symlink("../outside", path("out/link"));
  fs::create_symlink("../outside/file", path("out/file"));
  for (bool force : {false, true}) {
    std::vector<std::string> args = {"extract", "-C", "out", "a.rar"};
    if (force) args.insert(args.begin() + 1, "-f");
    Outcome r = dispack(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "out/link: it is not a real folder")) << r.err;
    EXPECT_FALSE(fs::exists(path("outside/new")));
    EXPECT_EQ(read_file(path("outside/target")), bytes_of("precious"));
    EXPECT_EQ(read_file(path("outside/file")), bytes_of("precious too"));
  }
  // With -f the member took the link's place itself.
  EXPECT_FALSE(fs::is_symlink(path("out/file")));
  EXPECT_EQ(read_file(path("out/file")), bytes_of("mine"));
}

TEST_F(Hostile, EmptyFolderOrOutputIsAUsageError) {
  write_file(path("a.rar"), archive_of({member("x", bytes_of("x"))}));
  for (std::vector<std::string> args : {std::vector<std::string>{"extract", "-C", "", "a.rar"},
                                        {"extract", "-o", "", "a.rar", "x"}}) {
    Outcome r = dispack(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(fs::exists(path("x")));
  }
  EXPECT_FALSE(fs::exists("/x-should-not-exist"));
}

// Cut anywhere, a solid encrypted archive either gives every member it still
// holds whole (a cut between blocks) or makes extract fail, and list, test
// and extract always agree.
TEST_F(Hostile, EveryCutOfASolidEncryptedArchive) {
  std::vector<rar::writer::MemberSource> members = {member("a.txt", pattern_bytes(24, 1)),
                                                    member("b.txt", bytes_of(std::string(64, 'b'))),
                                                    member("c.txt", pattern_bytes(16, 3))};
  Bytes archive = archive_of(members, "secret", true, rar::writer::Method::NORMAL);
  const std::string root = dir_.root();
  for (size_t cut = 0; cut <= archive.size(); cut++) {
    write_file(path("c.rar"), Bytes(archive.begin(), archive.begin() + long(cut)));
    fs::remove_all(path("o"));
    pid_t e = start(root, {"extract", "-q", "-p", "secret", "-C", "o", "c.rar"}, -1, "e");
    pid_t t = start(root, {"test", "-q", "-p", "secret", "c.rar"}, -1, "t");
    pid_t l = start(root, {"list", "c.rar"}, -1, "l");
    Outcome extracted = finish(root, e, "e"), tested = finish(root, t, "t"),
            listed = finish(root, l, "l");
    std::string where = "cut at " + std::to_string(cut) + "\n" + extracted.err;
    ASSERT_LT(extracted.status, 128) << where;
    EXPECT_EQ(extracted.status, tested.status) << where << tested.out;
    EXPECT_EQ(extracted.status, listed.status) << where << listed.out;
    if (extracted.status != 0) continue;
    size_t delivered = 0;
    for (const auto& m : members)
      if (fs::exists(path("o/" + m.name))) {
        EXPECT_EQ(read_file(path("o/" + m.name)), m.bytes) << where;
        delivered++;
      }
    // Only a cut right after a member leaves an archive that is whole.
    EXPECT_TRUE(cut == archive.size() || delivered < members.size()) << where;
    EXPECT_EQ(size_t(std::distance(fs::directory_iterator(path("o")), {})), delivered) << where;
  }
}

// A marker and a main header in front of `body`.
Bytes archive_around(const Bytes& body) {
  Bytes out;
  rar::writer::put_marker(out);
  rar::writer::put_main_header(out, 0);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// An archive of `block` again and again, `size` bytes of it. Built in a
// function of its own so that its memory is given back before dispack runs
// (a child starts out counting the parent's resident pages).
void write_repeated(const std::string& file, const Bytes& block, size_t size) {
  Bytes body;
  body.reserve(size);
  while (body.size() + block.size() <= size) body.insert(body.end(), block.begin(), block.end());
  write_file(file, archive_around(body));
}

// Headers that claim 7 bytes overlap each other, and headers of one-byte
// names and empty data follow one another every 33 bytes: neither may make
// the tool's memory grow with the archive.
TEST_F(Hostile, MemoryDoesNotGrowWithTheHeaders) {
  write_repeated(path("overlap.rar"), {0, 0, rar::FILE_HEAD, 0, 0, 7, 0}, 35u << 20);
  Bytes empty_member;
  rar::writer::put_file_header(empty_member, stored_fields({}), "x");
  write_repeated(path("many.rar"), empty_member, 4u << 20);

  for (const char* command : {"list", "test", "extract"}) {
    Outcome r = dispack({command, "overlap.rar"});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_TRUE(has(r.out + r.err, "damaged file header at offset 20"))
        << command << r.out << r.err;
    r = dispack({command, "many.rar"});
    EXPECT_EQ(r.status, command == std::string("extract") ? 1 : 0) << command << r.err;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(r.peak_kib, 64 * 1024) << command;
#endif
  }
}

TEST_F(Hostile, ExtractedModesHonourTheUmask) {
  write_file(path("open.txt"), bytes_of("open"));
  chmod(path("open.txt").c_str(), 0777);
  ASSERT_EQ(dispack({"pack", "-q", "-m", "store", "m.rar", "open.txt"}).status, 0);
  fs::remove(path("open.txt"));
  Outcome r = dispack({"extract", "-C", "out", "m.rar"}, 077);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat info;
  ASSERT_EQ(stat(path("out/open.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// Replacing an archive keeps the mode its owner gave it.
TEST_F(Hostile, ReplacedArchiveKeepsItsMode) {
  write_file(path("t.txt"), bytes_of("t"));
  ASSERT_EQ(dispack({"pack", "-q", "a.rar", "t.txt"}).status, 0);
  chmod(path("a.rar").c_str(), 0640);
  ASSERT_EQ(dispack({"pack", "-q", "a.rar", "t.txt"}, 0).status, 0);
  struct stat info;
  ASSERT_EQ(stat(path("a.rar").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(Hostile, NamesAreEscapedInEveryOutput) {
  const struct {
    std::string name, shown;
  } cases[] = {
      {"csi-\xc2\x9b"
       "2J.ogg",
       "csi-\\xc2\\x9b2J.ogg"},  // C1 as UTF-8
      {"raw-\x9b"
       "2J.ogg",
       "raw-\\x9b2J.ogg"},                              // C1 as a raw byte
      {"bad-\xe2\x28\xa1.ogg", "bad-\\xe2(\\xa1.ogg"},  // not UTF-8
      {"del-\x7f.ogg", "del-\\x7f.ogg"},
      {"caf\xc3\xa9.ogg", "caf\xc3\xa9.ogg"},  // plain UTF-8 stays
  };
  std::vector<rar::writer::MemberSource> members;
  for (const auto& c : cases) members.push_back(member(c.name, bytes_of("x")));
  write_file(path("n.rar"), archive_of(members));
  Outcome listed = dispack({"list", "n.rar"});
  Outcome tested = dispack({"test", "n.rar"});
  Outcome missing = dispack({"extract", "n.rar", cases[0].name});  // present: extracts
  Outcome unknown = dispack({"extract", "n.rar", "\xc2\x9b"});
  for (const auto& c : cases) {
    EXPECT_TRUE(has(listed.out, c.shown)) << listed.out;
    EXPECT_TRUE(has(tested.out, c.shown)) << tested.out;
  }
  for (const Outcome& r : {listed, tested, missing, unknown}) {
    EXPECT_FALSE(has(r.out + r.err, "\x9b")) << r.out << r.err;
    EXPECT_FALSE(has(r.out + r.err, "\x7f")) << r.out << r.err;
  }
  EXPECT_TRUE(has(unknown.err, "no member \\xc2\\x9b")) << unknown.err;
}

// Loose tracks that are no files: a device, a FIFO nobody writes to, and a
// sparse file far over the player's limit. check says so for each and ends.
TEST_F(Hostile, CheckRefusesLooseTracksThatAreNoFiles) {
  fs::create_directories(path("data"));
  const char* const* names = musicdisk::playlist_names;
  fs::create_symlink("/dev/zero", path(std::string("data/") + names[0]));
  ASSERT_EQ(mkfifo(path(std::string("data/") + names[1]).c_str(), 0600), 0);
  int sparse = open(path(std::string("data/") + names[2]).c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(sparse, 0);
  ASSERT_EQ(ftruncate(sparse, off_t(6) << 30), 0);
  close(sparse);
  write_file(path("file_id.dis"), archive_of({member("other.ogg", bytes_of("x"))}));
  Outcome r = dispack({"check", "file_id.dis"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.out, std::string("data/") + names[0] + " is not a regular file")) << r.out;
  EXPECT_TRUE(has(r.out, std::string("data/") + names[1] + " is not a regular file")) << r.out;
  EXPECT_TRUE(has(r.out, std::string("data/") + names[2] +
                             " of 6442450944 Bytes refused - larger than 536870912 Bytes."))
      << r.out;
}

// Interrupted while it reads large loose tracks, check ends at once: the
// audio library's own signal handling must not swallow the signal.
TEST_F(Hostile, CheckEndsOnSigint) {
  fs::create_directories(path("data"));
  for (const char* name : musicdisk::playlist_names) {
    int fd = open(path(std::string("data/") + name).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(400) << 20), 0);
    close(fd);
  }
  pid_t pid = start(dir_.root(), {"check", "file_id.dis"});
  usleep(300 * 1000);
  kill(pid, SIGINT);
  Outcome r = finish(dir_.root(), pid);
  EXPECT_EQ(r.status, 128 + SIGINT) << r.out << r.err;
}

}  // namespace
