// make_seeds.cpp - writes the harnesses' seed corpora.
//
//   fuzz_make_seeds SOURCE_DIR
//
// Seeds are committed; this tool documents how they were made and remakes
// them after a format change. Each seed is small (a few KiB at most) so that
// the fuzzers mutate structure, not bulk. Archives ask for "b.txt", the name
// the archive harness wants, with "a.txt" before it (passed over, or decoded
// with output off in a solid archive) and "c.txt" after it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "rar/reader/archive_headers.h"
#include "rar/format/crc32.h"
#include "tests/platform/audio/fixtures.h"
#include "rar/writer/archive_writer.h"
#include "rar/encoder/rar20_compressor.h"

#include <sndfile.h>

namespace {

using Bytes = std::vector<uint8_t>;
const char PASSWORD[] = "pR42tQ";

std::string source_dir;

void write_seed(const std::string& folder, const std::string& name, const Bytes& bytes) {
  std::string path = source_dir + "/fuzz/" + folder + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    perror(path.c_str());
    exit(1);
  }
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

Bytes text_bytes(int repeats) {
  std::string s;
  for (int i = 0; i < repeats; i++)
    s += "qib-robot" + std::to_string(i % 7) + ".ogg plays after qib-siner.xm; ";
  return Bytes(s.begin(), s.end());
}

// 8-bit unsigned PCM of a sine per channel, interleaved: the audio mode's case.
Bytes pcm_bytes(int frames, int channels) {
  Bytes out;
  for (int i = 0; i < frames; i++)
    for (int c = 0; c < channels; c++)
      out.push_back(uint8_t(128 + 90 * std::sin(i * (0.05 + 0.03 * c))));
  return out;
}

uint32_t crc_of(const Bytes& bytes) {
  rar::crc32_build_table();
  return ~rar::crc32_update(0xFFFFFFFF, bytes.data(), uint32_t(bytes.size()));
}

struct Member {
  std::string name;
  Bytes content;
};

// An archive of compressed members (or stored ones), optionally solid and
// encrypted, built field by field so that every combination is reachable.
Bytes archive(const std::vector<Member>& members, bool compress, bool solid, bool encrypt,
              rar::encoder::PackLevel level = rar::encoder::PackLevel::NORMAL) {
  Bytes out;
  rar::writer::put_marker(out);
  rar::writer::put_main_header(out, solid ? rar::ARCHIVE_SOLID : 0);
  rar::encoder::compressor_start_archive(solid);
  for (const Member& m : members) {
    rar::FileHeader h{};
    h.block_type = rar::FILE_HEAD;
    h.flags = rar::LONG_BLOCK;
    Bytes data = m.content;
    h.method = rar::METHOD_STORE;
    if (compress) {
      rar::encoder::PackedMember packed =
          rar::encoder::compress_member(m.content.data(), uint32_t(m.content.size()), level);
      data = packed.bytes;
      h.method = rar::encoder::PACK_METHOD;
      if (packed.continues_solid) h.flags |= rar::FILE_SOLID;
    }
    if (encrypt) {
      rar::writer::encrypt_payload(data, PASSWORD);
      h.flags |= rar::FILE_ENCRYPTED;
    }
    h.packed_size = uint32_t(data.size());
    h.unpacked_size = uint32_t(m.content.size());
    h.host_os = rar::HOST_OS_UNIX;
    h.data_crc = crc_of(m.content);
    h.unpack_version = rar::UNPACK_VERSION_20;
    rar::writer::put_file_header(out, h, m.name);
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

std::vector<Member> three_members(const Bytes& wanted) {
  return {{"a.txt", text_bytes(6)}, {"b.txt", wanted}, {"c.txt", text_bytes(2)}};
}

Bytes read_file(const std::string& path) {
  Bytes out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back(uint8_t(c));
  fclose(f);
  return out;
}

void archive_seeds(const std::string& shared_data) {
  const std::string dir = "rar/corpus/archive";
  Bytes genuine = read_file(shared_data + "/genuine-rar20-two-members.rar");
  if (!genuine.empty()) write_seed(dir, "genuine-two-members.rar", genuine);

  Bytes text = text_bytes(20);
  Bytes pcm = pcm_bytes(600, 2);
  write_seed(dir, "stored.rar", archive(three_members(text), false, false, false));
  write_seed(dir, "stored-encrypted.rar",
             archive(three_members(text_bytes(3)), false, false, true));
  write_seed(dir, "lz.rar", archive(three_members(text), true, false, false));
  write_seed(dir, "lz-encrypted.rar", archive(three_members(text), true, false, true));
  write_seed(dir, "lz-solid.rar", archive(three_members(text), true, true, false));
  write_seed(dir, "lz-solid-encrypted.rar", archive(three_members(text), true, true, true));
  // A wanted member longer than the window, after another: the reader hands
  // the window its last megabyte, in two pieces.
  write_seed(dir, "lz-solid-longer-than-the-window.rar",
             archive(three_members(text_bytes(24000)), true, true, false));
  write_seed(dir, "audio.rar",
             archive(three_members(pcm), true, false, false, rar::encoder::PackLevel::BEST));
  write_seed(dir, "audio-solid-encrypted.rar",
             archive(three_members(pcm), true, true, true, rar::encoder::PackLevel::BEST));

  // The container's odd corners: the alternative signature, a comment in the
  // main header, a block of another type, a sub-block, an empty member.
  Bytes zarvik = archive(three_members(text_bytes(2)), false, false, false);
  std::copy(rar::ALT_MARKER, rar::ALT_MARKER + rar::MARKER_SIZE, zarvik.begin());
  write_seed(dir, "zarvik-marker.rar", zarvik);

  Bytes odd;
  rar::writer::put_marker(odd);
  rar::writer::put_main_header(odd, 0, Bytes{'h', 'i'});
  rar::writer::put_block(odd, 0x75, rar::LONG_BLOCK, Bytes{1, 2, 3}, Bytes{9, 9, 9, 9});
  Bytes rest = archive({{"b.txt", Bytes()}}, false, false, false);
  odd.insert(odd.end(), rest.begin() + 20, rest.end());
  write_seed(dir, "comment-other-block-empty-member.rar", odd);

  Bytes sub;
  rar::writer::put_marker(sub);
  rar::writer::put_main_header(sub, 0);
  rar::writer::put_block(sub, rar::SUB_HEAD, rar::LONG_BLOCK, Bytes(25, 0), Bytes{1, 2});
  rest = archive({{"b.txt", text_bytes(1)}}, false, false, false);
  sub.insert(sub.end(), rest.begin() + 20, rest.end());
  write_seed(dir, "sub-block.rar", sub);
}

// Harness prologue: mode, two unpacked sizes, split (see fuzz_unpack.cpp).
Bytes unpack_seed(bool solid, uint32_t first_size, uint32_t second_size, const Bytes& first,
                  const Bytes& second) {
  Bytes out = {uint8_t(solid ? 1 : 0),    uint8_t(first_size),       uint8_t(first_size >> 8),
               uint8_t(second_size),      uint8_t(second_size >> 8), uint8_t(first.size()),
               uint8_t(first.size() >> 8)};
  out.insert(out.end(), first.begin(), first.end());
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

void unpack_seeds() {
  const std::string dir = "rar/corpus/unpack";
  struct Case {
    const char* name;
    Bytes content;
    rar::encoder::PackLevel level;
  };
  const Case cases[] = {
      {"lz-fast", text_bytes(30), rar::encoder::PackLevel::FAST},
      {"lz-best", text_bytes(30), rar::encoder::PackLevel::BEST},
      {"audio-1ch", pcm_bytes(1500, 1), rar::encoder::PackLevel::BEST},
      {"audio-2ch", pcm_bytes(800, 2), rar::encoder::PackLevel::BEST},
      {"audio-4ch", pcm_bytes(400, 4), rar::encoder::PackLevel::BEST},
  };
  for (const Case& c : cases) {
    rar::encoder::compressor_start_archive(false);
    Bytes packed =
        rar::encoder::compress_member(c.content.data(), uint32_t(c.content.size()), c.level).bytes;
    write_seed(dir, std::string(c.name) + ".bin",
               unpack_seed(false, uint32_t(c.content.size()), 0, packed, {}));
  }
  // A solid pair: the second member continues the first's window and tables.
  Bytes a = text_bytes(12), b = text_bytes(14);
  Bytes pcm = pcm_bytes(700, 2);
  rar::encoder::compressor_start_archive(true);
  Bytes pa =
      rar::encoder::compress_member(a.data(), uint32_t(a.size()), rar::encoder::PackLevel::NORMAL)
          .bytes;
  Bytes pb =
      rar::encoder::compress_member(b.data(), uint32_t(b.size()), rar::encoder::PackLevel::NORMAL)
          .bytes;
  write_seed(dir, "solid-lz.bin",
             unpack_seed(true, uint32_t(a.size()), uint32_t(b.size()), pa, pb));
  rar::encoder::compressor_start_archive(true);
  pa = rar::encoder::compress_member(a.data(), uint32_t(a.size()), rar::encoder::PackLevel::BEST)
           .bytes;
  pb =
      rar::encoder::compress_member(pcm.data(), uint32_t(pcm.size()), rar::encoder::PackLevel::BEST)
          .bytes;
  write_seed(dir, "solid-lz-then-audio.bin",
             unpack_seed(true, uint32_t(a.size()), uint32_t(pcm.size()), pa, pb));
}

void audio_seeds() {
  const std::string dir = "audio/corpus/audio";
  write_seed(dir, "song.mod", fixtures::make_mod(4));
  write_seed(dir, "song.xm", fixtures::make_xm(2, 4));
  write_seed(dir, "song.s3m", fixtures::make_s3m(4));
  write_seed(dir, "song.it", fixtures::make_it(32));
  std::vector<float> mono = fixtures::sine(8000, 1, 400, 440.0, 0.5);
  std::vector<float> stereo = fixtures::sine(11025, 2, 300, 440.0, 0.5);
  write_seed(dir, "tone.ogg", fixtures::make_ogg_vorbis(8000, 1, mono));
  write_seed(dir, "tone-pcm16.wav",
             fixtures::make_sndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, mono));
  write_seed(dir, "tone-float.wav",
             fixtures::make_sndfile(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 11025, 2, stereo));
  Bytes flac = fixtures::make_sndfile(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1, mono);
  if (!flac.empty()) write_seed(dir, "tone.flac", flac);
}

// Contents for the round trip: a flag byte picks method, solid and password
// there; see fuzz_roundtrip.cpp.
void roundtrip_seeds() {
  const std::string dir = "dispack/corpus/roundtrip";
  Bytes text = text_bytes(25);
  Bytes pcm = pcm_bytes(900, 2);
  // fast; normal solid; best solid encrypted; auto encrypted; store solid encrypted
  for (uint8_t flags : {0x01, 0x0A, 0x1B, 0x14, 0x18}) {
    Bytes seed = {flags, 3};
    seed.insert(seed.end(), text.begin(), text.end());
    write_seed(dir, "text-" + std::to_string(flags) + ".bin", seed);
    seed = {flags, 2};
    seed.insert(seed.end(), pcm.begin(), pcm.end());
    write_seed(dir, "pcm-" + std::to_string(flags) + ".bin", seed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fuzz_make_seeds SOURCE_DIR\n");
    return 2;
  }
  source_dir = argv[1];
  archive_seeds(source_dir + "/tests/data");
  unpack_seeds();
  audio_seeds();
  roundtrip_seeds();
  return 0;
}
