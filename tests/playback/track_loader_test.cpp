// The track loader: archive first, data folder second, nothing left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "doubles/fake_rar.h"
#include "playback/track_loader.h"

using musicdisk::free_loaded_file;
using musicdisk::load_track_file;
using musicdisk::LoadedFile;

namespace {

// Runs each test in a fresh working directory with an empty "data" folder.
class TrackLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_rar::reset();
    char pattern[] = "/tmp/track_loader_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    std::filesystem::create_directory("data");
  }
  void TearDown() override {
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(dir_);
  }
  static void write_data_file(const std::string& name, const std::string& bytes) {
    std::ofstream("data/" + name, std::ios::binary) << bytes;
  }
  static std::string bytes_of(const LoadedFile* file) {
    return std::string(reinterpret_cast<const char*>(file->bytes), file->size);
  }

  std::filesystem::path dir_, old_dir_;
};

std::string archive_request(const std::string& name) {
  return name + "|file_id.dis|" + EXPECTED_ARCHIVE_PASSWORD;
}

TEST_F(TrackLoader, ArchiveCopyWinsOverDataFolder) {
  fake_rar::put("qib-robot2.ogg", "from the archive");
  write_data_file("qib-robot2.ogg", "from the data folder");

  LoadedFile* file = load_track_file("qib-robot2.ogg");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(bytes_of(file), "from the archive");
  EXPECT_EQ(fake_rar::requests(), std::vector<std::string>{archive_request("qib-robot2.ogg")});
  free_loaded_file(file);
}

TEST_F(TrackLoader, DataFolderDeliversWholeFileAfterArchiveFails) {
  std::string bytes;
  for (int i = 0; i < 70000; i++) bytes += static_cast<char>(i * 7);  // zero bytes included
  write_data_file("qib-siner.xm", bytes);

  LoadedFile* file = load_track_file("qib-siner.xm");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size, bytes.size());
  EXPECT_EQ(bytes_of(file), bytes);
  // The archive was still asked first.
  EXPECT_EQ(fake_rar::requests(), std::vector<std::string>{archive_request("qib-siner.xm")});
  free_loaded_file(file);
}

TEST_F(TrackLoader, EmptyDataFileGivesZeroBytesWithABlock) {
  write_data_file("empty.ogg", "");
  LoadedFile* file = load_track_file("empty.ogg");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size, 0u);
  EXPECT_NE(file->bytes, nullptr);
  free_loaded_file(file);
}

// Under LeakSanitizer these also show that a refusal leaves nothing allocated.
TEST_F(TrackLoader, NothingWhenNeitherSourceDeliversWholly) {
  EXPECT_EQ(load_track_file("nowhere.ogg"), nullptr);
  // A name that opens but cannot be read whole: a directory.
  std::filesystem::create_directory("data/folder.ogg");
  EXPECT_EQ(load_track_file("folder.ogg"), nullptr);
  EXPECT_EQ(load_track_file(nullptr), nullptr);
}

// A track neither source delivers gets one line on standard error saying
// why; loose files that are no files (a FIFO nobody writes to, a device)
// and files over the member limit are refused before a byte is read.
TEST_F(TrackLoader, EachTrackNotLoadedSaysWhyOnce) {
  ASSERT_EQ(mkfifo("data/fifo.ogg", 0600), 0);
  std::filesystem::create_symlink("/dev/zero", "data/zero.ogg");
  std::ofstream("data/huge.ogg").close();
  std::filesystem::resize_file("data/huge.ogg", 600u << 20);  // sparse
  const struct {
    const char* name;
    const char* line;
  } cases[] = {
      {"nowhere.ogg",
       "musicdisk: cannot load track nowhere.ogg: not in the archive, and no "
       "data/nowhere.ogg\n"},
      {"fifo.ogg",
       "musicdisk: cannot load track fifo.ogg: not in the archive, and "
       "data/fifo.ogg is not a regular file\n"},
      {"zero.ogg",
       "musicdisk: cannot load track zero.ogg: not in the archive, and "
       "data/zero.ogg is not a regular file\n"},
      {"huge.ogg",
       "musicdisk: cannot load track huge.ogg: not in the archive, and "
       "data/huge.ogg of 629145600 Bytes refused - larger than 536870912 Bytes.\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_track_file(c.name), nullptr) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
}

TEST_F(TrackLoader, NamesLongerThan250BytesAreRefusedUnasked) {
  std::string longest(250, 'a');
  write_data_file(longest, "x");
  LoadedFile* file = load_track_file(longest.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(bytes_of(file), "x");
  free_loaded_file(file);

  std::string too_long(251, 'a');
  EXPECT_EQ(load_track_file(too_long.c_str()), nullptr);
  EXPECT_EQ(fake_rar::requests().size(), 1u);
}

}  // namespace
