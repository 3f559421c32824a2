// disk-generate, as the build runs it when it is configured: what a good
// folder becomes, and that a broken one leaves no disk behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/rar/support/reader_support.h"
#include "tests/support/png_support.h"

namespace {

using namespace reader_test;

std::string text_of(const std::string& path) {
  Bytes b = read_file(path);
  return std::string(b.begin(), b.end());
}

class DiskGenerate : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path("disk/music"));
    std::filesystem::create_directories(dir_.path("out"));
    write_file(dir_.path("disk/music/intro.ogg"), bytes_of("an Ogg stream"));
    write_file(dir_.path("disk/music/siner.xm"), bytes_of("a module"));
  }
  // The exit status; standard error in `err`.
  int run(const std::string& flags = "") {
    std::string command = std::string(DISK_GENERATE) + " " + flags + " '" + dir_.path("disk") +
                          "' '" + dir_.path("out") + "' 2>'" + dir_.path("err") + "'";
    int raw = std::system(command.c_str());
    err = text_of(dir_.path("err"));
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  void manifest(const std::string& text) {
    write_file(dir_.path("disk/disk.toml"), bytes_of(text));
  }
  std::string out(const char* name) { return text_of(dir_.path(std::string("out/") + name)); }
  TempDir dir_;
  std::string err;
};

const char GOOD[] = R"(id = "sunrise"
title = "Sonnenaufgang \"Süd\""
authors = ["Ada", "Jürgen"]
[[tracks]]
file = "music/intro.ogg"
title = "Intro"
artist = "Ada"
[[tracks]]
file = "music/siner.xm"
name = "Sinus\\Kurve.xm"
)";

TEST_F(DiskGenerate, WritesThePlaylistTitleCreditsAndTheBuildsValues) {
  manifest(std::string(GOOD).replace(std::string(GOOD).find("name = "), 28, "name = \"Ü.xm\""));
  ASSERT_EQ(run(), 0) << err;
  // C literals: quotes and backslashes escaped, bytes past ASCII in octal.
  EXPECT_EQ(out("playlist_names.inc"), "    \"intro.ogg\",\n    \"\\303\\234.xm\",\n");
  EXPECT_EQ(out("playlist_titles.inc"), "    \"Intro\",\n    \"\",\n");
  EXPECT_EQ(out("playlist_artists.inc"), "    \"Ada\",\n    \"\",\n");
  EXPECT_EQ(out("window_title.inc"), "\"Sonnenaufgang \\\"S\\303\\274d\\\"\"\n");
  // Without a credits file: the title, the authors and the tracks.
  EXPECT_EQ(out("credits.txt"),
            "# Sonnenaufgang \"Süd\"\n\n# by\nAda\nJürgen\n\n# 1\nIntro\nAda\n\n# 2\nÜ.xm\n");
  std::string cmake = out("disk.cmake");
  EXPECT_NE(cmake.find("set(DISK_ID \"sunrise\")\n"), std::string::npos) << cmake;
  EXPECT_NE(cmake.find("set(DISK_TITLE \"Sonnenaufgang \\\"Süd\\\"\")\n"), std::string::npos);
  EXPECT_NE(cmake.find("set(DISK_AUTHORS \"Ada;Jürgen\")\n"), std::string::npos);
  EXPECT_NE(cmake.find("set(DISK_TRACK_FILES \"" + dir_.path("disk/music/intro.ogg") + ";" +
                       dir_.path("disk/music/siner.xm") + "\")\n"),
            std::string::npos)
      << cmake;
  EXPECT_NE(cmake.find("set(DISK_COMPRESSION \"best\")\nset(DISK_SOLID \"ON\")\n"),
            std::string::npos);
}

TEST_F(DiskGenerate, WritesWhereTheButtonsAndTheScrollerLie) {
  const std::string track = "[[tracks]]\nfile = \"music/intro.ogg\"\n";
  manifest("id = \"sunrise\"\ntitle = \"S\"\n" + track);
  ASSERT_EQ(run(), 0) << err;
  // Without artwork, the robot's.
  EXPECT_EQ(out("buttons.inc"), "    {134, 59, 150, 77},\n    {175, 62, 187, 78},\n");
  EXPECT_EQ(out("scroller.inc"), "{51, 120, 111, 210}\n");
  EXPECT_NE(out("disk.cmake").find("set(DISK_ARTWORK \"OFF\")\n"), std::string::npos);
  EXPECT_NE(out("disk.cmake").find("set(DISK_ARTWORK_FILES \"\")\n"), std::string::npos);

  std::filesystem::create_directories(dir_.path("disk/art"));
  auto grey = [](int, int) { return 0x808080u; };
  ASSERT_TRUE(png_test::write_png(dir_.path("disk/art/bg.png"), 200, 150, grey));
  ASSERT_TRUE(png_test::write_png(dir_.path("disk/art/l.png"), 10, 10, grey));
  ASSERT_TRUE(png_test::write_png(dir_.path("disk/art/r.png"), 12, 10, grey));
  manifest("id = \"sunrise\"\ntitle = \"S\"\n" + track +
           "[artwork]\nbackground = \"art/bg.png\"\nhighlights = [\"art/l.png\", \"art/r.png\"]\n"
           "buttons = [[100, 10, 110, 20], [120, 10, 132, 20]]\nscroller = [10, 30, 90, 140]\n");
  ASSERT_EQ(run(), 0) << err;
  EXPECT_EQ(out("buttons.inc"), "    {100, 10, 110, 20},\n    {120, 10, 132, 20},\n");
  EXPECT_EQ(out("scroller.inc"), "{10, 30, 90, 140}\n");
  std::string cmake = out("disk.cmake");
  EXPECT_NE(cmake.find("set(DISK_ARTWORK \"ON\")\nset(DISK_BUTTON_NEXT \"120,10,132,20\")\n"
                       "set(DISK_SCROLLER \"10,30,90,140\")\n"),
            std::string::npos)
      << cmake;
  EXPECT_NE(cmake.find("set(DISK_ARTWORK_FILES \"" + dir_.path("disk/art/bg.png") + ";" +
                       dir_.path("disk/art/l.png") + ";" + dir_.path("disk/art/r.png") + "\")\n"),
            std::string::npos)
      << cmake;
}

TEST_F(DiskGenerate, ABrokenFolderLeavesNoDiskBehind) {
  manifest(R"(id = "sunrise"
title = "S"
[[tracks]]
file = "music/intro.ogg"
)");
  ASSERT_EQ(run(), 0) << err;
  ASSERT_TRUE(file_exists(dir_.path("out/disk.cmake")));
  const struct {
    const char* what;
    std::string manifest;
    std::string says;
  } cases[] = {
      {"a missing track",
       "id = \"sunrise\"\ntitle = \"S\"\n[[tracks]]\nfile = \"music/outro.ogg\"\n",
       dir_.path("disk/disk.toml") + ":4: the track 'music/outro.ogg' is missing"},
      {"a name dispack cannot take",
       "id = \"sunrise\"\ntitle = \"S\"\n[[tracks]]\nfile = \"music/intro.ogg\"\nname = "
       "\"a=b.ogg\"\n",
       dir_.path("disk/disk.toml") + ":3: the track's file or name holds ';' or its name '='"},
      {"no tracks", "id = \"sunrise\"\ntitle = \"S\"\n",
       dir_.path("disk/disk.toml") + ": no tracks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    manifest(c.manifest);
    EXPECT_EQ(run(), 1);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_NE(err.find("; nothing was built"), std::string::npos) << err;
    EXPECT_FALSE(file_exists(dir_.path("out/disk.cmake"))) << "the last good disk's values stay";
  }
  // Tracks that the build makes may be missing, nothing else.
  manifest("id = \"sunrise\"\ntitle = \"S\"\n[[tracks]]\nfile = \"music/later.ogg\"\n");
  EXPECT_EQ(run("--tracks-made-later"), 0) << err;
  manifest("id = \"Sun\"\ntitle = \"S\"\n[[tracks]]\nfile = \"music/later.ogg\"\n");
  EXPECT_EQ(run("--tracks-made-later"), 1);
  EXPECT_NE(err.find("not a valid package name"), std::string::npos) << err;
  EXPECT_EQ(err.find("later.ogg"), std::string::npos) << err;
}

}  // namespace
