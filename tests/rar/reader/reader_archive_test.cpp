// The container and the extraction driver, on archives made at test time.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "rar/reader/archive_headers.h"
#include "rar/reader/member_extraction.h"
#include "tests/rar/support/reader_support.h"

namespace {

using namespace rar;
using namespace reader_test;
using Strings = std::vector<std::string>;

// Builds RAR archives block by block in memory, writes them to disk, asks the reader for one
// member and compares the bytes and the logged reasons with what is expected. The helpers append
// to a growing Bytes, so the order of calls is the order of blocks in the archive. Damage is done
// in place by offset, or by a hook that changes header fields before they are written. Log entries
// gather until the log is reopened, so a test with several extractions calls open_log_at before it
// checks the next one's reasons.
const char CRC_ERROR[] = "CRC32 error - file couldn't be decompressed correctly!";
const char BROKEN[] = "file header broken";

// The marker fills the first 7 bytes and the main header starts at offset 7; tests below cut and
// patch the archive by these offsets.
Bytes archive_start(uint16_t main_flags = 0, const Bytes& comment = {}) {
  Bytes a;
  rar::writer::put_marker(a);
  rar::writer::put_main_header(a, main_flags, comment);
  return a;
}

// A stored member; `tweak` changes header fields before the header is written.
void add_stored(Bytes& a, const std::string& name, const Bytes& data,
                const std::function<void(FileHeader&)>& tweak = nullptr) {
  FileHeader fields = stored_fields(data);
  // The hook runs after the fields are filled in from `data`, so it can make the header disagree
  // with the data, which is appended unchanged.
  if (tweak) tweak(fields);
  rar::writer::put_file_header(a, fields, name);
  a.insert(a.end(), data.begin(), data.end());
}

// An encrypted stored member of the given unpack version, built by hand.
void add_encrypted(Bytes& a, const std::string& name, const Bytes& data, uint8_t version,
                   const std::string& password) {
  Bytes packed = data;
  rar::writer::encrypt_payload(packed, password);
  // The fields are taken from the plain data, so the CRC is the one the decrypted bytes must have,
  // not that of the ciphertext.
  FileHeader fields = stored_fields(data);
  fields.flags |= FILE_ENCRYPTED;
  fields.unpack_version = version;
  // Encryption pads the payload, so its size is only known now. It must equal the count of bytes
  // appended below, or the reader would look for the next header in the wrong place.
  fields.packed_size = uint32_t(packed.size());
  rar::writer::put_file_header(a, fields, name);
  a.insert(a.end(), packed.begin(), packed.end());
}

// The two differ in length, 21 and 41 bytes, so a size in a log line also tells which member was
// handled.
const Bytes A = bytes_of("first member, stored\n");
const Bytes B = bytes_of("second member, also stored, a bit longer\n");

class ArchiveReader : public ReaderTest {
 protected:
  // Extracts `member` from the archive and checks bytes and log reasons.
  void expect_delivered(const char* member, const Bytes& expected, const Strings& why = {}) {
    // Checks the reasons of the whole log so far; a test that has already logged something must
    // reopen the log before calling this.
    Extraction e = extract_member(member);
    EXPECT_TRUE(e.ok) << member;
    EXPECT_EQ(e.bytes, expected) << member;
    EXPECT_EQ(reasons(), why) << member;
  }
  // The raw text, for checks that a password appears nowhere in the log, not even outside the
  // messages.
  std::string log_text() const {
    Bytes log = read_file(log_path());
    return std::string(log.begin(), log.end());
  }
};

TEST_F(ArchiveReader, MarkerForms) {
  Bytes good = archive_start();
  add_stored(good, "a.txt", A);
  Bytes zarvik = good;
  // Seven characters replace exactly the 7-byte marker, so the main header and the member behind
  // it stay where they were.
  memcpy(zarvik.data(), "Zarvik!", 7);
  Bytes old_format = good;
  memcpy(old_format.data(), "RE~^", 4);
  Bytes foreign = good;
  memcpy(foreign.data(), "PK\3\4", 4);
  struct {
    const char* form;
    Bytes file;
    Strings reasons;
    Marker marker;  // what the reader took the file for
  } cases[] = {
      {"RAR marker", good, {}, Marker::RAR},
      {"Zarvik!", zarvik, {}, Marker::RAR},
      {"old format",
       old_format,
       {"Attention: format as OLD detected! Can't handel archive!", "Not a RAR file"},
       Marker::OLD_FORMAT},
      {"anything else",
       foreign,
       {"unknown archive type (only plain RAR supported (normal and solid archives), SFX and "
        "Volumes are NOT supported!)",
        "Not a RAR file"},
       Marker::UNKNOWN},
      {"marker only", Bytes(good.begin(), good.begin() + 7), {"Not a RAR file"}, Marker::RAR},
      {"short main header",
       Bytes(good.begin(), good.begin() + 19),
       {"Not a RAR file"},
       Marker::RAR},
      {"shorter than a marker",
       Bytes(good.begin(), good.begin() + 6),
       {"Not a RAR file"},
       Marker::TOO_SHORT},
  };
  // The reader records the marker it recognised even when the archive is then refused: the 7-byte
  // and 19-byte cuts fail, yet still report Marker::RAR.
  for (const auto& c : cases) {
    open_log_at(log_path());
    write_archive(c.file);
    Extraction e = extract_member("a.txt");
    // An empty list of reasons doubles as the expectation that the extraction succeeds.
    EXPECT_EQ(e.ok, c.reasons.empty()) << c.form;
    if (e.ok) {
      EXPECT_EQ(e.bytes, A) << c.form;
    }
    EXPECT_EQ(reasons(), c.reasons) << c.form;
    EXPECT_EQ(last_marker(), c.marker) << c.form;
  }
}

TEST_F(ArchiveReader, MainHeaderCommentAndUncheckedFieldsAreAccepted) {
  Bytes a = archive_start(0, bytes_of("a comment inside the main header"));
  a[7] ^= 0xFF;     // main header CRC
  a[7 + 2] = 0x99;  // its type byte
  add_stored(a, "a.txt", A);
  write_archive(a);
  expect_delivered("a.txt", A);
}

TEST_F(ArchiveReader, ForeignBlocksArePassedOverSilently) {
  Bytes a = archive_start();
  rar::writer::put_block(a, 0x75, 0, bytes_of("short"));
  // A LONG_BLOCK header states how much data follows it. The reader has to step over these 100
  // bytes too, or it would take pattern bytes for the next header.
  rar::writer::put_block(a, 0x76, LONG_BLOCK, bytes_of("x"), pattern_bytes(100));
  rar::writer::put_block(a, 0x79, LONG_BLOCK, {}, {});
  add_stored(a, "a.txt", A);
  rar::writer::put_block(a, 0x79, 0, {});
  rar::writer::put_block(a, 0x75, LONG_BLOCK, {}, pattern_bytes(30, 2));
  add_stored(a, "b.txt", B);
  write_archive(a);
  // b.txt comes last, so finding it proves that each block before it, with or without data, was
  // stepped over by its right length.
  expect_delivered("b.txt", B);
}

TEST_F(ArchiveReader, SubBlockBeforeTheWantedMemberEndsTheSearch) {
  Bytes a = archive_start();
  add_stored(a, "a.txt", A);
  rar::writer::put_block(a, SUB_HEAD, LONG_BLOCK, bytes_of("sub"), pattern_bytes(20));
  add_stored(a, "b.txt", B);
  write_archive(a);
  // The search stops at the wanted member, so a sub-block behind it is never reached and does no
  // harm.
  EXPECT_TRUE(extract_member("a.txt").ok);
  open_log_at(log_path());
  Extraction e = extract_member("b.txt");
  EXPECT_TRUE(e.null_on_failure);
  EXPECT_EQ(reasons(), Strings{"Sorry, sub-headers not supported."});
}

TEST_F(ArchiveReader, BrokenHeaderCrcIsLoggedButTheMemberStillExtracts) {
  Bytes a = archive_start();
  // Remembered before the member is added: this is the offset of its header, whose first bytes
  // hold the header CRC.
  size_t header = a.size();
  add_stored(a, "a.txt", A);
  a[header] ^= 0x5A;
  write_archive(a);
  expect_delivered("a.txt", A, {BROKEN});
}

TEST_F(ArchiveReader, NameOf300BytesIsCutTo259AndHeadersAfterItStillFound) {
  std::string long_name(300, 'n');
  Bytes a = archive_start();
  add_stored(a, long_name, A);
  add_stored(a, "b.txt", B);
  write_archive(a);
  // The next block is found from the header size in the file, not from the shortened name, so
  // b.txt is still reached.
  Extraction after = extract_member("b.txt");
  EXPECT_TRUE(after.ok);
  EXPECT_EQ(reasons(), Strings{BROKEN});

  // Its data is then read from inside the rest of the name.
  open_log_at(log_path());
  // The request uses the first 259 characters, as the reader keeps them. The 41 left over are more
  // than A's 21 bytes, so what is read as data is all 'n' and fails the CRC check.
  EXPECT_TRUE(extract_member(long_name.substr(0, 259).c_str()).null_on_failure);
  EXPECT_EQ(reasons(), (Strings{BROKEN, CRC_ERROR}));
  EXPECT_EQ(strlen(header_name()), 259u);
}

TEST_F(ArchiveReader, RequestNameMatchesLikeThePlayerAsks) {
  Bytes a = archive_start();
  add_stored(a, "Music/Track.ogg", A);
  write_archive(a);
  // Letter case and the kind of slash both differ from the stored name, and neither may prevent
  // the match.
  expect_delivered("MUSIC\\track.OGG", A);
}

TEST_F(ArchiveReader, EveryFailureHasItsEntryAndFailureLine) {
  Bytes a = archive_start();
  // Version 29 and version 12 are refused as unknown methods, while 15 below gets past that check
  // and fails on its encryption instead.
  add_stored(a, "new.bin", A, [](FileHeader& f) { f.unpack_version = 29; });
  add_stored(a, "old.bin", A, [](FileHeader& f) { f.unpack_version = 12; });
  add_stored(a, "crc.bin", A, [](FileHeader& f) { f.data_crc ^= 1; });
  // The unsupported cipher does not end the extraction: the bytes go on to the CRC check
  // undeciphered, hence two reasons for this member.
  add_encrypted(a, "v15.bin", B, 15, "pw");
  add_stored(a, "a.txt", A);
  struct {
    const char* member;
    bool archive_exists;
    Strings reasons;
    uint32_t allocated;
  } cases[] = {
      {"a.txt", false, {"Error opening file."}, 0},
      {"missing.txt", true, {}, 0},
      {"new.bin", true, {"unknown compression method"}, uint32_t(A.size())},
      {"old.bin", true, {"unknown compression method"}, uint32_t(A.size())},
      {"crc.bin", true, {CRC_ERROR}, uint32_t(A.size())},
      {"v15.bin", true, {"Old Crypt() not supported!", CRC_ERROR}, uint32_t(B.size())},
  };
  for (const auto& c : cases) {
    open_log_at(log_path());
    // The archive is written to archive_path() in either case; the missing one is simply a name in
    // the test's folder where nothing was created.
    std::string archive = c.archive_exists ? archive_path() : dir_.path("nowhere.rar");
    write_archive(a);
    Extraction e = extract(archive, c.member, "pw");
    EXPECT_TRUE(e.null_on_failure) << c.member;
    Strings expected = c.reasons;
    // The full log is compared here: an opening line that names the request, then the reasons,
    // then one closing line. The closing line gives the buffer size if the failure came after
    // allocation, and 0 if no file or member was found.
    expected.insert(expected.begin(),
                    std::string("Extracting >") + c.member + "< from archive >" + archive + "<");
    expected.push_back(std::string("Error - couldn't extract >") + c.member + "< and allocated " +
                       std::to_string(c.allocated) + " Bytes of unused memory!");
    EXPECT_EQ(messages(), expected);
  }
  open_log_at(log_path());
  Extraction ok = extract_member("a.txt");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(messages().back(), "Extracted " + std::to_string(A.size()) + " Bytes.");
}

TEST_F(ArchiveReader, MemberOverTheSizeLimitIsRefusedBeforeItsBufferIsAllocated) {
  struct {
    uint32_t claimed;
    std::string reason;
    uint32_t allocated;
  } cases[] = {
      // At the limit the buffer is allocated; the short data then fails the CRC check.
      {MAX_MEMBER_SIZE, CRC_ERROR, MAX_MEMBER_SIZE},
      {MAX_MEMBER_SIZE + 1, "Member of 536870913 Bytes refused - larger than 536870912 Bytes.", 0},
      {UINT32_MAX, "Member of 4294967295 Bytes refused - larger than 536870912 Bytes.", 0},
  };
  for (const auto& c : cases) {
    Bytes a = archive_start();
    // Only the claimed unpacked size changes; the 21 bytes of data stay. The refusal thus has to
    // come from the header alone.
    add_stored(a, "big.wav", A, [&](FileHeader& f) { f.unpacked_size = c.claimed; });
    write_archive(a);
    open_log_at(log_path());
    EXPECT_TRUE(extract_member("big.wav").null_on_failure) << c.claimed;
    EXPECT_EQ(reasons(), Strings{c.reason}) << c.claimed;
    // A count of 0 shows that the size was refused before any buffer was requested; at exactly the
    // limit the full 536870912 bytes are reported.
    EXPECT_EQ(messages().back(), "Error - couldn't extract >big.wav< and allocated " +
                                     std::to_string(c.allocated) + " Bytes of unused memory!");
  }
}

TEST_F(ArchiveReader, SolidArchivesProcessEveryMemberBeforeTheWantedOne) {
  // The archives differ only in the solid flag. Without it new.bin is skipped unread and a.txt is
  // delivered; with it new.bin must be unpacked first, and its unknown version ends the request.
  for (bool solid : {false, true}) {
    open_log_at(log_path());
    Bytes a = archive_start(solid ? ARCHIVE_SOLID : 0);
    add_stored(a, "new.bin", A, [](FileHeader& f) { f.unpack_version = 29; });
    add_stored(a, "a.txt", A);
    write_archive(a);
    Extraction e = extract_member("a.txt");
    EXPECT_EQ(e.ok, !solid);
    EXPECT_EQ(reasons(), solid ? Strings{"unknown compression method"} : Strings{});
  }
  Bytes third =
      archive_of({member("a", A), member("b", B), member("c", pattern_bytes(5000))}, "", true);
  write_archive(third);
  open_log_at(log_path());
  expect_delivered("c", pattern_bytes(5000));
}

TEST_F(ArchiveReader, EmptyMemberIsDelivered) {
  write_archive(archive_of({member("empty", {})}));
  expect_delivered("empty", {});
}

TEST_F(ArchiveReader, EncryptedStoredMembersOfEverySize) {
  const std::string password = "pR42tQ";
  // The cipher works on 16-byte blocks, so the sizes sit just below, at and just above one block,
  // plus none and a large size that ends in a part block.
  for (size_t size : {0, 1, 15, 16, 17, 1048576 + 5}) {
    Bytes data = pattern_bytes(size, uint32_t(size));
    write_archive(archive_of({member("m", data), member("after", A)}, password));
    struct {
      const char* password;
      // The second key differs from the right one only in the case of its last letter, so
      // passwords must be compared with case, unlike member names.
      bool delivers;
    } keys[] = {{password.c_str(), true}, {"pR42tq", false}, {"", false}, {nullptr, false}};
    for (const auto& k : keys) {
      open_log_at(log_path());
      Extraction e = extract_member("m", k.password);
      bool expect_ok = k.delivers || size == 0;  // no bytes: nothing to get wrong
      EXPECT_EQ(e.ok, expect_ok) << size << " " << (k.password ? k.password : "null");
      if (e.ok) {
        EXPECT_EQ(e.bytes, data) << size;
      }
      EXPECT_EQ(reasons(), expect_ok ? Strings{} : Strings{CRC_ERROR}) << size;
      EXPECT_EQ(log_text().find(password), std::string::npos);
    }
    open_log_at(log_path());
    // Found only if the reader steps over the padded size of "m", not its plain size: 17 bytes of
    // data occupy 32 in the archive.
    EXPECT_TRUE(extract_member("after", password.c_str()).ok) << size;
  }
}

TEST_F(ArchiveReader, TruncatedEncryptedMemberFailsCleanly) {
  Bytes a = archive_of({member("m", pattern_bytes(17))}, "pw");
  // The 17 bytes are padded to 32, so the cuts leave 31, 24, 16 and 12 of them: a broken second
  // block, exactly one block, and less than one.
  for (size_t cut : {1, 8, 16, 20}) {
    open_log_at(log_path());
    write_archive(Bytes(a.begin(), a.end() - long(cut)));
    EXPECT_TRUE(extract_member("m", "pw").null_on_failure) << cut;
    EXPECT_EQ(reasons(), Strings{CRC_ERROR}) << cut;
  }
}

TEST_F(ArchiveReader, OverlongRequestsAreRefusedNotCut) {
  // Name and password have the greatest lengths accepted, 259 and 254; the cases below are each
  // one byte longer.
  write_archive(archive_of({member(std::string(259, 'n'), A)}, std::string(254, 'p')));
  EXPECT_TRUE(extract_member(std::string(259, 'n').c_str(), std::string(254, 'p').c_str()).ok);
  const std::string secret(255, 's');
  struct {
    std::string name, path;
    const char* password;
    const char* reason;
  } cases[] = {
      {std::string(260, 'n'), archive_path(), nullptr,
       "Member name longer than 259 bytes - request refused."},
      {"a.txt", "/" + std::string(259, 'd'), nullptr,
       "Archive path longer than 259 bytes - request refused."},
      {"a.txt", archive_path(), secret.c_str(),
       "Password longer than 254 bytes - request refused."},
  };
  for (const auto& c : cases) {
    open_log_at(log_path());
    EXPECT_TRUE(extract(c.path, c.name.c_str(), c.password).null_on_failure);
    EXPECT_EQ(reasons(), Strings{c.reason});
    // The refusal may state the limit but must not repeat the password it refused.
    EXPECT_EQ(log_text().find(secret), std::string::npos);
  }
}

TEST_F(ArchiveReader, BrokenBlockChainsEndTheSearch) {
  struct {
    const char* what;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"header shorter than 7",
       [](Bytes& a) {
         rar::writer::put_block(a, 0x75, 0, {});
         // A bare block is 7 bytes long and ends in its two-byte header size, low byte first, so
         // this turns 7 into 3.
         a[a.size() - 2] = 3;
       }},
      {"next block beyond 2^31-1",
       [](Bytes& a) {
         rar::writer::put_block(a, 0x75, LONG_BLOCK, {}, {});
         a[a.size() - 1] = 0x7F;
       }},
      {"next block not beyond the start",
       [](Bytes& a) {
         rar::writer::put_block(a, 0x75, LONG_BLOCK, {}, {});
         a[a.size() - 4] = 0xF5;  // 11 + 0xFFFFFFF5 wraps to 0
         // The next block would then start where this one does, and a reader that followed it
         // would never get any further.
         a[a.size() - 3] = a[a.size() - 2] = a[a.size() - 1] = 0xFF;
       }},
      {"garbage tail",
       [](Bytes& a) {
         // 0x74 is the type of a file header and sits where a type byte belongs, so the remaining
         // fields are read from b.txt's real header, three bytes out of step.
         a.push_back(0x12);
         a.push_back(0x34);
         a.push_back(0x74);
       }},
  };
  for (const auto& c : cases) {
    open_log_at(log_path());
    Bytes a = archive_start();
    add_stored(a, "a.txt", A);
    // The damage lies between the two members, so a.txt must still be found and b.txt, though
    // intact, must not.
    c.damage(a);
    add_stored(a, "b.txt", B);
    write_archive(a);
    EXPECT_TRUE(extract_member("a.txt").ok) << c.what;
    open_log_at(log_path());
    EXPECT_TRUE(extract_member("b.txt").null_on_failure) << c.what;
  }
}

}  // namespace
