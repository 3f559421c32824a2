// The reader's log file: exact bytes, elapsed time, appends, failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cctype>
#include <string>

#include "rar/format/debug_log.h"
#include "rar/format/format_testing.h"
#include "tests/rar/support/reader_support.h"

namespace {

using namespace rar;
using reader_test::TempDir;

// Drives the debug log with a clock the tests set by hand, then reads the file back and compares
// it byte for byte. The log's state belongs to the process, so the DebugLog fixture resets it
// before and after each test. Only the build line varies between builds; entries_of checks its
// form and strips it with the banner, which leaves the entries for exact comparison.
uint32_t fake_now;
uint32_t fake_clock() { return fake_now; }

std::string text_of(const std::string& path) {
  reader_test::Bytes bytes = reader_test::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

const std::string BANNER =
    "Debug log of Zarvik's RIVAzedOvo\n"
    "~^~~~~~~~~~~~~~~~~~~~~~~~~~~~~^~\n";
// The build line carries the reader's own build date and time, in the forms
// "Feb 25 2003" and "23:56:00".
bool is_build_line(const std::string& line) {
  const std::string lead = "(executable compiled on ",
                    months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // The exact length is checked first, so that the fixed positions used below all lie inside the
  // line: 11 for the date, 4 for " at ", 8 for the time and 3 for the ending.
  if (line.size() != lead.size() + 11 + 4 + 8 + 3 || line.compare(0, lead.size(), lead) != 0)
    return false;
  std::string date = line.substr(lead.size(), 11), time = line.substr(lead.size() + 15, 8);
  auto digits = [](const std::string& s, size_t at, size_t n) {
    for (size_t i = at; i < at + n; i++)
      if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
  };
  // A match counts only at a multiple of 3: "Feb" is found at 3, while "anF" is found at 1 and is
  // no month.
  size_t month = months.find(date.substr(0, 3));
  // A day below 10 is padded with a blank, as in "Feb  5 2003", so the first day position may be a
  // blank or a digit.
  return month != std::string::npos && month % 3 == 0 && date[3] == ' ' &&
         (date[4] == ' ' || isdigit(static_cast<unsigned char>(date[4]))) && digits(date, 5, 1) &&
         date[6] == ' ' && digits(date, 7, 4) && line.compare(lead.size() + 11, 4, " at ") == 0 &&
         digits(time, 0, 2) && time[2] == ':' && digits(time, 3, 2) && time[5] == ':' &&
         digits(time, 6, 2) && line.compare(line.size() - 3, 3, ")\n\n") == 0;
}

// Checks banner and build line; returns what follows them.
std::string entries_of(const std::string& log) {
  EXPECT_EQ(log.compare(0, BANNER.size(), BANNER), 0) << log;
  // The banner holds no blank line, so the first one closes the build line; both newlines belong
  // to the part that is checked.
  size_t end = log.find("\n\n");
  if (end == std::string::npos) return "";
  EXPECT_TRUE(is_build_line(log.substr(BANNER.size(), end + 2 - BANNER.size()))) << log;
  return log.substr(end + 2);
}

class DebugLog : public ::testing::Test {
 protected:
  void SetUp() override {
    debug_log_reset_for_tests();
    debug_log_set_clock_for_tests(fake_clock);
  }
  void TearDown() override {
    // Clears the open log and the fake clock, so that neither carries over into a later test.
    debug_log_reset_for_tests();
    debug_log_set_clock_for_tests(nullptr);
  }
  TempDir dir_;
  // Built from dir_, which must therefore stay declared before it.
  std::string path_ = dir_.path("debug_unrar.txt");
};

TEST_F(DebugLog, BannerBuildLineAndEntriesByteForByte) {
  ASSERT_EQ(BANNER.find("~^~"), 33u);  // both banner lines 32 characters
  fake_now = 1000;
  debug_log_open(path_.c_str());
  EXPECT_EQ(entries_of(text_of(path_)), "");
  // The time is measured from the opening at 1000. It follows one blank, right-aligned to 8
  // places, and a longer figure widens the line instead of being cut: 4123456789 keeps its ten
  // digits. The source is cut to its file name.
  struct {
    uint32_t now;
    const char* source;
    unsigned line;
    const char* expected;
  } entries[] = {
      {1000, "member_extraction.cpp", 7, "        0 ms (line 7 in member_extraction.cpp):\n"},
      {1000 + 9999999, "/build/dir/musicdisk/rar/archive_headers.cpp", 123,
       "  9999999 ms (line 123 in archive_headers.cpp):\n"},
      {1000 + 12345678, "x.cpp", 1, " 12345678 ms (line 1 in x.cpp):\n"},
      {1000 + 4123456789u, "x.cpp", 1, " 4123456789 ms (line 1 in x.cpp):\n"},
  };
  std::string expected;
  for (const auto& e : entries) {
    fake_now = e.now;
    debug_log_write("Not a RAR file", e.source, e.line);
    expected += std::string(e.expected) + "              - Not a RAR file\n";
  }
  EXPECT_EQ(entries_of(text_of(path_)), expected);
}

TEST_F(DebugLog, ElapsedTimeSurvivesTheCounterWrap) {
  fake_now = 0xFFFFFF00u;
  debug_log_open(path_.c_str());
  // From 0xFFFFFF00 it is 256 ms to the wrap and 16 more to here, 272 in all, which unsigned
  // subtraction yields without a special case.
  fake_now = 0x00000010u;
  debug_log_write("m", "f.cpp", 2);
  EXPECT_NE(text_of(path_).find("      272 ms (line 2 in f.cpp):\n"), std::string::npos);
}

TEST_F(DebugLog, ReopeningEmptiesAndEntriesAppend) {
  reader_test::write_file(path_, reader_test::bytes_of("old content\n"));
  debug_log_open(path_.c_str());
  debug_log_write("one", "f.cpp", 1);
  debug_log_write("two", "f.cpp", 2);
  EXPECT_EQ(text_of(path_).find("old content"), std::string::npos);
  // The search starts at 1 to pass the banner at the start of the file; a second hit would mean
  // that an entry wrote the banner again.
  EXPECT_EQ(text_of(path_).find("Debug log", 1), std::string::npos);
  EXPECT_EQ(reader_test::log_messages(path_), (std::vector<std::string>{"one", "two"}));
}

TEST_F(DebugLog, UncreatableLogStaysOffForTheRun) {
  std::string missing = dir_.path("no-such-folder/debug_unrar.txt");
  debug_log_open(missing.c_str());
  // The folder exists by the time of the write, so a log that tried to open its file again would
  // now succeed and leave one behind.
  mkdir(dir_.path("no-such-folder").c_str(), 0700);
  debug_log_write("lost", "f.cpp", 1);
  EXPECT_FALSE(reader_test::file_exists(missing));
}

TEST_F(DebugLog, NeverFollowsASymbolicLinkAndCreatesPrivately) {
  std::string target = dir_.path("victim");
  reader_test::write_file(target, reader_test::bytes_of("keep"));
  // The link stands where the log is to be created. The target must keep its text through both the
  // opening, which would empty it, and the entry.
  ASSERT_EQ(0, symlink(target.c_str(), path_.c_str()));
  debug_log_open(path_.c_str());
  debug_log_write("entry", "f.cpp", 1);
  EXPECT_EQ(text_of(target), "keep");

  std::string fresh = dir_.path("fresh.txt");
  debug_log_open(fresh.c_str());
  struct stat info;
  ASSERT_EQ(0, stat(fresh.c_str(), &info));
  // The mask leaves only the permission bits: read and write for the owner, nothing for anyone
  // else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Global because the sink is a plain function with no object to keep its entries in; a test clears
// it before use.
std::vector<std::string> sunk;
void sink(const char* message, const char* source, unsigned line) {
  sunk.push_back(std::string(message) + "|" + source + "|" + std::to_string(line));
}

TEST_F(DebugLog, SinkTakesEntriesInPlaceOfTheFile) {
  debug_log_open(path_.c_str());
  sunk.clear();
  debug_log_set_sink(sink);
  debug_log_write("to the sink", "/a/b/c.cpp", 9);
  // Removed before the checks, so that a failed one cannot leave the sink in place for later
  // tests.
  debug_log_set_sink(nullptr);
  // The sink receives the bare file name, "c.cpp" for "/a/b/c.cpp", just as the file's entries
  // show it.
  EXPECT_EQ(sunk, (std::vector<std::string>{"to the sink|c.cpp|9"}));
  EXPECT_EQ(entries_of(text_of(path_)), "");
}

}  // namespace
