// The manifest of a disk folder: a whole manifest read with its defaults,
// and a table of broken folders, each giving one fault at its file and line.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/rar/support/reader_support.h"
#include "tests/support/png_support.h"
#include "tools/diskfolder/disk_manifest.h"

namespace {

using namespace reader_test;
using diskfolder::Fault;
using diskfolder::Manifest;

constexpr uint32_t GREY = 0x808080, BLACK = 0x000000;

// The artwork's background is the robot's size: grey, but black from the
// robot's outline limit (column 366) on and below row 440, black joined to
// the picture's edge, and a black pupil in button 1 that the grey encloses.
uint32_t background(int x, int y) {
  bool pupil = x >= 140 && x < 145 && y >= 65 && y < 70;
  return x >= 366 || y >= 440 || pupil ? BLACK : GREY;
}

// A folder with the files the manifests below name.
class DiskFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path("music"));
    std::filesystem::create_directories(dir_.path("art"));
    std::filesystem::create_directories(dir_.path("folder.ogg"));
    for (const char* name : {"music/intro.ogg", "music/siner.xm"})
      write_file(dir_.path(name), bytes_of("not looked into"));
    const struct {
      const char* name;
      int width, height;
      std::function<uint32_t(int, int)> colour;
    } pictures[] = {
        {"art/bg.png", 381, 463, background},
        {"art/l.png", 17, 19, [](int, int) -> uint32_t { return 0xFFE040; }},
        {"art/r.png", 11, 16, [](int, int) -> uint32_t { return 0xFF4030; }},
        {"art/big.png", 30, 30, [](int, int) -> uint32_t { return 0xFF4030; }},
        {"art/many.png", 20, 20, [](int x, int y) -> uint32_t { return x << 16 | y << 8; }},
        {"art/huge.png", 2049, 1, [](int, int) { return GREY; }},
    };
    for (const auto& p : pictures)
      ASSERT_TRUE(png_test::write_png(dir_.path(p.name), p.width, p.height, p.colour)) << p.name;
    write_file(dir_.path("art/text.png"), bytes_of("not a picture"));
    write_file(dir_.path("credits.txt"), bytes_of("# Sunrise\n\nmusic by Jürgen\n"));
    write_file(dir_.path("latin1.txt"), bytes_of("# Sunrise\n\nmusic by J\xFCrgen\n"));
  }
  bool read(const std::string& manifest, Manifest& out, std::vector<Fault>& faults) {
    write_file(dir_.path("disk.toml"), bytes_of(manifest));
    return diskfolder::read_manifest(dir_.root(), out, faults);
  }
  TempDir dir_;
};

TEST_F(DiskFolder, ReadsEveryKeyAndFillsTheDefaults) {
  Manifest m;
  std::vector<Fault> faults;
  ASSERT_TRUE(read(R"(id = "sunrise"
title = "Sunrise für alle"
version = "1.2~beta"
authors = ["Ada", "Jürgen"]
description = "Six tracks for a summer night."
license = "CC-BY-4.0"
credits = "credits.txt"
compression = "fast"
solid = false

[[tracks]]
file = "music/intro.ogg"
title = "Intro"
artist = "Ada"

[[tracks]]
file = "music/siner.xm"
name = "sub/Siner.xm"

[artwork]
background = "art/bg.png"
highlights = ["art/l.png", "art/r.png"]
buttons = [[134, 59, 150, 77], [175, 62, 187, 78]]
scroller = [51, 120, 111, 210]
)",
                   m, faults))
      << (faults.empty() ? "" : fault_text(faults[0]));
  EXPECT_EQ(m.id, "sunrise");
  EXPECT_EQ(m.title, "Sunrise für alle");
  EXPECT_EQ(m.version, "1.2~beta");
  EXPECT_EQ(m.authors, (std::vector<std::string>{"Ada", "Jürgen"}));
  EXPECT_EQ(m.credits_text, "# Sunrise\n\nmusic by Jürgen\n");
  EXPECT_EQ(m.compression, "fast");
  EXPECT_FALSE(m.solid);
  ASSERT_EQ(m.tracks.size(), 2u);
  EXPECT_EQ(m.tracks[0].name, "intro.ogg");  // the file's base name
  EXPECT_EQ(m.tracks[0].path, dir_.path("music/intro.ogg"));
  EXPECT_EQ(m.tracks[0].title, "Intro");
  EXPECT_EQ(m.tracks[0].artist, "Ada");
  EXPECT_EQ(m.tracks[0].line, 11);
  EXPECT_EQ(m.tracks[1].name, "sub/Siner.xm");
  ASSERT_TRUE(m.artwork.present);
  EXPECT_EQ(m.artwork.buttons[1], (diskfolder::Box{175, 62, 187, 78}));
  EXPECT_EQ(m.artwork.scroller, (diskfolder::Box{51, 120, 111, 210}));

  ASSERT_TRUE(
      read("id = \"s2\"\ntitle = \"S\"\n[[tracks]]\nfile = \"music/intro.ogg\"\n", m, faults));
  EXPECT_EQ(m.version, "1.0");
  EXPECT_EQ(m.compression, "best");
  EXPECT_TRUE(m.solid);
  EXPECT_FALSE(m.artwork.present);
  EXPECT_EQ(m.credits_text, "");
}

struct Broken {
  const char* what;
  std::string manifest;
  const char* file;  // the file the fault names, relative to the folder
  int line;
  const char* says;
};

const std::string HEAD = "id = \"sunrise\"\ntitle = \"Sunrise\"\n";  // lines 1 and 2
const std::string TRACK = "[[tracks]]\nfile = \"music/intro.ogg\"\n";
const std::string ART =
    "[artwork]\nbackground = \"art/bg.png\"\nhighlights = [\"art/l.png\", \"art/r.png\"]\n"
    "buttons = [[1, 1, 5, 5], [6, 1, 9, 5]]\nscroller = [1, 6, 9, 9]\n";

// An [artwork] table on lines 5 to 9, after HEAD and TRACK: the robot's
// layout unless a key is given.
const std::string LIT = "\"art/l.png\", \"art/r.png\"";
const std::string BUTTONS = "[134, 59, 150, 77], [175, 62, 187, 78]";
std::string art(const std::string& background, const std::string& highlights = LIT,
                const std::string& buttons = BUTTONS,
                const std::string& scroller = "51, 120, 111, 210") {
  return "[artwork]\nbackground = \"" + background + "\"\nhighlights = [" + highlights +
         "]\nbuttons = [" + buttons + "]\nscroller = [" + scroller + "]\n";
}

std::string tracks(int count) {
  std::string text;
  for (int i = 0; i < count; i++)
    text += "[[tracks]]\nfile = \"music/intro.ogg\"\nname = \"t" + std::to_string(i) + ".ogg\"\n";
  return text;
}

TEST_F(DiskFolder, EachFaultIsNamedWithItsFileLineAndRemedy) {
  const std::string long_name(251, 'n');
  const Broken cases[] = {
      {"TOML syntax", "id = \"sunrise\ntitle = \"S\"\n" + TRACK, "disk.toml", 1,
       "correct the TOML there"},
      {"duplicate key", HEAD + "title = \"Again\"\n" + TRACK, "disk.toml", 3, "correct the TOML"},
      {"unknown key", HEAD + "titel = \"S\"\n" + TRACK, "disk.toml", 3,
       "unknown key 'titel': remove it or use one of id, title"},
      {"unknown track key", HEAD + TRACK + "flie = \"x.ogg\"\n", "disk.toml", 5,
       "unknown key 'flie' in the track at line 3"},
      {"unknown artwork key", HEAD + TRACK + ART + "colour = 3\n", "disk.toml", 10,
       "unknown key 'colour' in [artwork]"},
      {"title of the wrong type", "id = \"sunrise\"\ntitle = 3\n" + TRACK, "disk.toml", 2,
       "'title' must be a string in quotes, not an integer"},
      {"solid of the wrong type", HEAD + "solid = \"yes\"\n" + TRACK, "disk.toml", 3,
       "'solid' must be true or false"},
      {"authors of the wrong type", HEAD + "authors = \"Ada\"\n" + TRACK, "disk.toml", 3,
       "'authors' must be an array of strings"},
      {"no id", "title = \"S\"\n" + TRACK, "disk.toml", 0, "no 'id'"},
      {"no title", "id = \"sunrise\"\n" + TRACK, "disk.toml", 0, "no 'title'"},
      {"id not a package name", "id = \"Sun Rise\"\ntitle = \"S\"\n" + TRACK, "disk.toml", 1,
       "the id 'Sun Rise' is not a valid package name"},
      {"id of one letter", "id = \"s\"\ntitle = \"S\"\n" + TRACK, "disk.toml", 1,
       "not a valid package name"},
      {"id of the archive tool", "id = \"dispack\"\ntitle = \"S\"\n" + TRACK, "disk.toml", 1,
       "the archive tool's own name"},
      {"version not Debian's", HEAD + "version = \"v1\"\n" + TRACK, "disk.toml", 3,
       "must start with a digit"},
      {"unknown compression", HEAD + "compression = \"ultra\"\n" + TRACK, "disk.toml", 3,
       "none of store, fast, normal, best"},
      {"no tracks", HEAD, "disk.toml", 0, "no tracks: add 1 to 99"},
      {"empty tracks", HEAD + "tracks = []\n", "disk.toml", 3, "no tracks"},
      {"tracks not tables", HEAD + "tracks = [\"a.ogg\"]\n", "disk.toml", 3,
       "'tracks' must be [[tracks]] tables"},
      {"100 tracks", HEAD + tracks(100), "disk.toml", 3, "100 tracks: a disk holds at most 99"},
      {"track without file", HEAD + "[[tracks]]\ntitle = \"Intro\"\n", "disk.toml", 3,
       "a track without 'file'"},
      {"missing track", HEAD + "[[tracks]]\nfile = \"music/outro.ogg\"\n", "disk.toml", 4,
       "the track 'music/outro.ogg' is missing"},
      {"track is a folder", HEAD + "[[tracks]]\nfile = \"folder.ogg\"\n", "disk.toml", 4,
       "'folder.ogg' is not a regular file"},
      {"track outside the folder", HEAD + "[[tracks]]\nfile = \"../intro.ogg\"\n", "disk.toml", 4,
       "leads outside the folder"},
      {"duplicate archive name",
       HEAD + TRACK + "[[tracks]]\nfile = \"music/siner.xm\"\nname = \"INTRO.ogg\"\n", "disk.toml",
       7, "the name 'INTRO.ogg' is already taken by an earlier track"},
      {"duplicate through separators",
       HEAD + "[[tracks]]\nfile = \"music/intro.ogg\"\nname = \"a_b.ogg\"\n[[tracks]]\n"
              "file = \"music/siner.xm\"\nname = \"a/b.ogg\"\n",
       "disk.toml", 8, "is already taken"},
      {"name too long for the loader", HEAD + TRACK + "name = \"" + long_name + "\"\n", "disk.toml",
       5, "is 251 bytes long; the player takes at most 250"},
      {"name with a backslash", HEAD + TRACK + "name = \"a\\\\b.ogg\"\n", "disk.toml", 5,
       "use '/' for folders"},
      {"name with a control byte", HEAD + TRACK + "name = \"a\\u001bb.ogg\"\n", "disk.toml", 5,
       "holds a control character"},
      {"name climbing out", HEAD + TRACK + "name = \"../a.ogg\"\n", "disk.toml", 5,
       "has an empty, '.' or '..' folder"},
      {"absolute name", HEAD + TRACK + "name = \"/a.ogg\"\n", "disk.toml", 5, "is absolute"},
      {"credits not UTF-8", HEAD + "credits = \"latin1.txt\"\n" + TRACK, "latin1.txt", 3,
       "not UTF-8 (byte 22): save the credits as UTF-8"},
      {"credits missing", HEAD + "credits = \"credit.txt\"\n" + TRACK, "disk.toml", 3,
       "the credits file 'credit.txt' is missing"},
      {"artwork incomplete", HEAD + TRACK + "[artwork]\nbackground = \"art/bg.png\"\n", "disk.toml",
       5, "[artwork] lacks 'highlights'"},
      {"artwork background missing",
       HEAD + TRACK +
           "[artwork]\nbackground = \"art/none.png\"\nhighlights = [\"art/l.png\", "
           "\"art/r.png\"]\nbuttons = [[1, 1, 5, 5], [6, 1, 9, 5]]\nscroller = [1, 6, 9, 9]\n",
       "disk.toml", 6, "the background 'art/none.png' is missing"},
      {"one highlight",
       HEAD + TRACK +
           "[artwork]\nbackground = \"art/bg.png\"\nhighlights = [\"art/l.png\"]\nbuttons = [[1, "
           "1, 5, 5], [6, 1, 9, 5]]\nscroller = [1, 6, 9, 9]\n",
       "disk.toml", 7, "'highlights' must name two pictures"},
      {"empty button",
       HEAD + TRACK +
           "[artwork]\nbackground = \"art/bg.png\"\nhighlights = [\"art/l.png\", "
           "\"art/r.png\"]\nbuttons = [[5, 1, 5, 5], [6, 1, 9, 5]]\nscroller = [1, 6, 9, 9]\n",
       "disk.toml", 8, "button 1 is empty"},
      {"overlapping buttons",
       HEAD + TRACK +
           "[artwork]\nbackground = \"art/bg.png\"\nhighlights = [\"art/l.png\", "
           "\"art/r.png\"]\nbuttons = [[1, 1, 7, 5], [6, 1, 9, 5]]\nscroller = [1, 6, 9, 9]\n",
       "disk.toml", 8, "the two buttons overlap"},
      {"background not a PNG", HEAD + TRACK + art("art/text.png"), "art/text.png", 0,
       "is not a picture libpng can read"},
      {"background too large", HEAD + TRACK + art("art/huge.png"), "art/huge.png", 0,
       "is 2049 by 1 pixels; the skin takes at most 2048 a side"},
      {"highlight of too many colours",
       HEAD + TRACK + art("art/bg.png", "\"art/many.png\", \"art/r.png\""), "art/many.png", 0,
       "has more than 256 colours"},
      {"button off the artwork",
       HEAD + TRACK + art("art/bg.png", LIT, "[134, 59, 150, 77], [355, 62, 370, 78]"), "disk.toml",
       8, "button 2 [355, 62, 370, 78] is not on the artwork: the background is black at 366, 62"},
      {"highlight outside the background",
       HEAD + TRACK +
           art("art/bg.png", "\"art/l.png\", \"art/big.png\"",
               "[134, 59, 150, 77], [360, 62, 365, 78]"),
       "disk.toml", 7,
       "the highlight of button 2 (30 by 30 pixels, drawn at the button's left and top, [360, 62, "
       "390, 92]) reaches outside the background, which is 381 by 463 pixels"},
      {"highlight off the artwork",
       HEAD + TRACK +
           art("art/bg.png", "\"art/l.png\", \"art/big.png\"",
               "[134, 59, 150, 77], [340, 62, 350, 78]"),
       "disk.toml", 7,
       "the highlight of button 2 (30 by 30 pixels, drawn at the button's left and top, [340, 62, "
       "370, 92]) is not on the artwork"},
      {"scroller too narrow", HEAD + TRACK + art("art/bg.png", LIT, BUTTONS, "51, 120, 101, 210"),
       "disk.toml", 9,
       "the scroller [51, 120, 101, 210] is 50 by 90 pixels; the credits need at "
       "least 60 by 70"},
      {"scroller over a button",
       HEAD + TRACK + art("art/bg.png", LIT, BUTTONS, "170, 60, 240, 150"), "disk.toml", 9,
       "the scroller [170, 60, 240, 150] overlaps button 2 or its highlight"},
      {"scroller of three numbers",
       HEAD + TRACK +
           "[artwork]\nbackground = \"art/bg.png\"\nhighlights = [\"art/l.png\", "
           "\"art/r.png\"]\nbuttons = [[1, 1, 5, 5], [6, 1, 9, 5]]\nscroller = [1, 6, 9]\n",
       "disk.toml", 9, "'scroller' must be four integers"},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.what);
    Manifest m;
    std::vector<Fault> faults;
    EXPECT_FALSE(read(c.manifest, m, faults));
    EXPECT_EQ(faults.size(), 1u) << (faults.empty() ? "" : fault_text(faults[0]) + " ...")
                                 << (faults.size() > 1 ? fault_text(faults[1]) : "");
    if (faults.empty()) continue;
    EXPECT_EQ(faults[0].file, dir_.path(c.file));
    EXPECT_EQ(faults[0].line, c.line) << fault_text(faults[0]);
    EXPECT_NE(faults[0].message.find(c.says), std::string::npos) << fault_text(faults[0]);
  }
}

TEST_F(DiskFolder, AFolderWithoutManifestSaysWhatItNeeds) {
  Manifest m;
  std::vector<Fault> faults;
  EXPECT_FALSE(diskfolder::read_manifest(dir_.path("music"), m, faults));
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(fault_text(faults[0]).rfind(dir_.path("music/disk.toml: cannot be read"), 0), 0u)
      << fault_text(faults[0]);
}

TEST(Utf8, FirstInvalidByteIsFound) {
  const struct {
    std::string text;
    size_t bad;
  } cases[] = {
      {"plain", std::string::npos},
      {"J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x8E\xB5", std::string::npos},
      {"J\xFCrgen", 1},
      {"ab\xC3", 2},            // cut short
      {"\xC0\xAF", 0},          // overlong '/'
      {"x\xED\xA0\x80", 1},     // a surrogate
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
      {"ok\xE2\x28\xA1", 2},    // a continuation missing
  };
  for (const auto& c : cases) EXPECT_EQ(diskfolder::first_invalid_utf8(c.text), c.bad) << c.text;
}

}  // namespace
