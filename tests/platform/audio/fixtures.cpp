/*
 * Builds small audio files in memory, so that the tests need no files on disk. The module makers
 * write headers, one pattern and one looped square-wave sample byte by byte, leaving gaps for
 * offsets and lengths that are patched once they are known. The stream makers take interleaved
 * float samples, such as those from sine, and encode them with libvorbis directly or with
 * libsndfile, which writes through callbacks into a growing byte vector. The stream makers return
 * an empty vector when the encoder refuses the format, and callers have to check for that.
 */
#include "tests/platform/audio/fixtures.h"

#include <sndfile.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/byte_order.h"

namespace fixtures {
namespace {

constexpr int SAMPLE_BYTES = 32;  // one period of the square wave
// With 100 ticks a second this gives 100 rows a second, so a 20-row module lasts 0.2 s.
constexpr int SONG_SPEED = 1;     // ticks per row
constexpr int SONG_TEMPO = 250;   // 100 ticks a second

// Little-endian byte writer with back-patching.
struct Writer {
  Bytes out;
  // Keeps the low eight bits only, whatever the caller passes.
  void u8(unsigned v) { out.push_back(static_cast<unsigned char>(v)); }
  void u16(unsigned v) { byte_order::append_le16(out, v); }
  void u32(uint32_t v) { byte_order::append_le32(out, v); }
  void be16(unsigned v) {
    u8(v >> 8);
    u8(v & 0xFF);
  }
  // Writes exactly width bytes: shorter text is filled up with zeros, longer text is cut. Text
  // that fills the field gets no terminating zero.
  void text(const char* s, size_t width) {
    size_t n = std::strlen(s);
    for (size_t i = 0; i < width; i++) u8(i < n ? static_cast<unsigned char>(s[i]) : 0);
  }
  void zeros(size_t n) { out.insert(out.end(), n, 0); }
  // The outer remainder keeps an aligned position where it is: 100 bytes aligned to 16 get 12
  // zeros, while 96 get none instead of 16.
  void align(size_t to) { zeros((to - out.size() % to) % to); }
  // Overwrites bytes that were already written. The caller must have reserved them, as nothing is
  // appended here.
  void patch16(size_t at, unsigned v) { byte_order::store_le16(&out[at], v); }
  void patch32(size_t at, uint32_t v) { byte_order::store_le32(&out[at], v); }
  size_t size() const { return out.size(); }
};

int square(int i) { return i < SAMPLE_BYTES / 2 ? 100 : -100; }

void signed_square(Writer& w) {
  // Two's complement in one byte: 100 stays 100 and -100 becomes 156.
  for (int i = 0; i < SAMPLE_BYTES; i++) w.u8(static_cast<unsigned>(square(i)) & 0xFF);
}

}  // namespace

// The pattern in this format always has 64 rows, so a shorter song is ended by a pattern break in
// row rows - 1. With 64 or more, no break is written and the whole pattern plays.
Bytes make_mod(int rows) {
  Writer w;
  w.text("test", 20);
  for (int s = 0; s < 31; s++) {
    w.text("", 22);
    // Lengths count 16-bit words, high byte first: 16 words for the 32 sample bytes. The other 30
    // sample slots are empty.
    w.be16(s == 0 ? SAMPLE_BYTES / 2 : 0);  // length in words
    w.u8(0);                                // finetune
    w.u8(s == 0 ? 64 : 0);                  // volume
    w.be16(0);                              // loop start
    w.be16(s == 0 ? SAMPLE_BYTES / 2 : 1);  // loop length; 1 means none
  }
  w.u8(1);    // song length
  w.u8(127);  // restart
  w.zeros(128);
  w.text("M.K.", 4);
  const unsigned period = 428;
  for (int row = 0; row < 64; row++) {
    for (int ch = 0; ch < 4; ch++) {
      unsigned sample = 0, note = 0, effect = 0, param = 0;
      if (row == 0) {
        sample = 1;
        note = period;
        // Speed and tempo take the effect columns of channels 0 and 1, which is why the break
        // below goes into channel 2: even with one row they do not collide.
        if (ch == 0) effect = 0xF, param = SONG_SPEED;
        if (ch == 1) effect = 0xF, param = SONG_TEMPO;
      }
      if (row == rows - 1 && rows < 64 && ch == 2)
        effect = 0xD, param = 0;  // pattern break: song end
      // The sample number is split around the 12-bit period. Period 428 is 0x1AC, so sample 1 with
      // effect F gives the bytes 0x01, 0xAC and 0x1F, followed by the parameter.
      w.u8((sample & 0xF0) | (note >> 8));
      w.u8(note & 0xFF);
      w.u8(((sample & 0x0F) << 4) | effect);
      w.u8(param);
    }
  }
  signed_square(w);
  return w.out;
}

Bytes make_xm(int channels, int rows) {
  Writer w;
  w.text("Extended Module: ", 17);
  w.text("test", 20);
  w.u8(0x1A);
  w.text("musicdisk tests", 20);
  w.u16(0x0104);
  // Counted from this field itself: 4 bytes, eight 16-bit fields and the 256-byte order table make
  // 276.
  w.u32(276);  // header size
  w.u16(1);    // song length
  w.u16(0);    // restart
  w.u16(static_cast<unsigned>(channels));
  w.u16(1);  // patterns
  w.u16(1);  // instruments
  w.u16(1);  // linear frequencies
  w.u16(SONG_SPEED);
  w.u16(SONG_TEMPO);
  w.zeros(256);  // order table: pattern 0

  w.u32(9);  // pattern header size
  w.u8(0);   // packing type
  w.u16(static_cast<unsigned>(rows));
  // The packed size is known only after the rows are written, so its place is kept for patch16.
  size_t packed_size_at = w.size();
  w.u16(0);
  size_t data_start = w.size();
  for (int row = 0; row < rows; row++) {
    for (int ch = 0; ch < channels; ch++) {
      if (row == 0) {
        // The top bit marks a packed cell and the low bits say which fields follow. An empty cell
        // is the single byte 0x80, so 8 channels and 20 rows take 24 + 152 = 176 bytes.
        w.u8(0x83);  // note and instrument follow
        w.u8(49);    // C-4
        w.u8(1);
      } else {
        w.u8(0x80);  // empty
      }
    }
  }
  w.patch16(packed_size_at, static_cast<unsigned>(w.size() - data_start));

  w.u32(243);  // instrument header size
  w.text("square", 22);
  w.u8(0);
  w.u16(1);   // samples
  w.u32(40);  // sample header size
  // Fills the instrument header up to its stated size: these 210 bytes follow 33 already written,
  // which makes 243.
  w.zeros(96 + 48 + 48 + 2 + 6 + 2 + 4 + 2 + 2);
  w.u32(SAMPLE_BYTES);  // length
  w.u32(0);             // loop start
  w.u32(SAMPLE_BYTES);  // loop length
  w.u8(64);             // volume
  w.u8(0);              // finetune
  w.u8(1);              // forward loop, 8-bit
  w.u8(128);            // panning
  w.u8(0);              // relative note
  w.u8(0);
  w.text("square", 22);
  int previous = 0;  // XM stores sample deltas
  for (int i = 0; i < SAMPLE_BYTES; i++) {
    // Differences wrap in one byte. The first is 100, then zeros, and the fall to -100 is -200,
    // stored as 56; a reader adding 100 + 56 gets 156, which is -100 again.
    w.u8(static_cast<unsigned>(square(i) - previous) & 0xFF);
    previous = square(i);
  }
  return w.out;
}

Bytes make_s3m(int rows) {
  Writer w;
  w.text("test", 28);
  w.u8(0x1A);
  w.u8(16);  // type: S3M
  w.zeros(2);
  w.u16(2);  // orders
  w.u16(1);  // instruments
  w.u16(1);  // patterns
  w.u16(0);  // flags
  w.u16(0x1320);
  w.u16(2);  // unsigned samples
  w.text("SCRM", 4);
  w.u8(64);  // global volume
  w.u8(SONG_SPEED);
  w.u8(SONG_TEMPO);
  w.u8(0xB0);  // stereo, master volume 48
  w.u8(0);
  w.u8(0);  // no panning table
  w.zeros(8);
  w.u16(0);
  const unsigned char settings[4] = {0, 8, 1, 9};  // left, right, left, right
  for (int ch = 0; ch < 32; ch++) w.u8(ch < 4 ? settings[ch] : 255);
  w.u8(0);
  w.u8(255);  // orders: pattern 0, end
  // Pointers in this format count units of 16 bytes. That is why each block is aligned before its
  // position is divided by 16 and patched in.
  size_t instrument_pointer_at = w.size();
  w.u16(0);
  size_t pattern_pointer_at = w.size();
  w.u16(0);

  w.align(16);
  w.patch16(instrument_pointer_at, static_cast<unsigned>(w.size() / 16));
  w.u8(1);  // sample
  w.text("", 12);
  // The sample position is a 24-bit value stored with its high byte first, followed by the low 16
  // bits in little-endian order, so it is patched in two parts.
  size_t memseg_at = w.size();
  w.zeros(3);
  w.u32(SAMPLE_BYTES);  // length
  w.u32(0);             // loop begin
  w.u32(SAMPLE_BYTES);  // loop end
  w.u8(64);             // volume
  w.u8(0);
  w.u8(0);  // not packed
  w.u8(1);  // looped
  w.u32(8363);
  w.zeros(12);
  w.text("square", 28);
  w.text("SCRS", 4);

  w.align(16);
  w.patch16(pattern_pointer_at, static_cast<unsigned>(w.size() / 16));
  size_t pattern_at = w.size();
  w.u16(0);
  // All 64 rows are written whatever rows says; the break command ends the song earlier.
  for (int row = 0; row < 64; row++) {
    if (row == 0) {
      for (unsigned ch = 0; ch < 4; ch++) {
        w.u8(0x20 | ch);  // note and instrument follow
        w.u8(0x40);       // C-4
        w.u8(1);
      }
    }
    if (row == rows - 1 && rows < 64) {
      w.u8(0x80 | 2);  // command follows, channel 2
      w.u8(3);         // C: pattern break, song end
      w.u8(0);
    }
    w.u8(0);  // end of row
  }
  // This length includes its own two bytes, unlike the pattern sizes of the XM and IT files, which
  // count only the data after the pattern header.
  w.patch16(pattern_at, static_cast<unsigned>(w.size() - pattern_at));

  w.align(16);
  size_t sample_para = w.size() / 16;
  w.out[memseg_at] = static_cast<unsigned char>(sample_para >> 16);
  w.patch16(memseg_at + 1, static_cast<unsigned>(sample_para & 0xFFFF));
  // Unsigned samples centred on 128, as the header announces: 228 and 28.
  for (int i = 0; i < SAMPLE_BYTES; i++) w.u8(static_cast<unsigned>(128 + square(i)));
  return w.out;
}

// The row count is stored in the pattern header here, so the song ends with its last row and needs
// no break command.
Bytes make_it(int rows) {
  Writer w;
  w.text("IMPM", 4);
  w.text("test", 26);
  w.u16(0x1004);
  w.u16(2);  // orders
  w.u16(0);  // instruments: samples are played directly
  w.u16(1);  // samples
  w.u16(1);  // patterns
  w.u16(0x0214);
  w.u16(0x0214);
  w.u16(1 | 8);  // stereo, linear slides
  w.u16(0);
  w.u8(128);  // global volume
  w.u8(48);   // mix volume
  w.u8(SONG_SPEED);
  w.u8(SONG_TEMPO);
  w.u8(128);  // separation
  w.u8(0);
  w.u16(0);  // no message
  w.u32(0);
  w.u32(0);
  for (int ch = 0; ch < 64; ch++) w.u8(ch < 4 ? 32 : 32 | 128);  // centre; the rest off
  for (int ch = 0; ch < 64; ch++) w.u8(64);
  w.u8(0);
  w.u8(255);
  // Offsets in this format are plain byte positions from the start of the file, so blocks need no
  // alignment before they are patched in.
  size_t sample_offset_at = w.size();
  w.u32(0);
  size_t pattern_offset_at = w.size();
  w.u32(0);

  w.patch32(sample_offset_at, static_cast<uint32_t>(w.size()));
  w.text("IMPS", 4);
  w.text("", 12);
  w.u8(0);
  w.u8(64);      // global volume
  w.u8(1 | 16);  // sample present, looped
  w.u8(64);      // volume
  w.text("square", 26);
  w.u8(1);   // signed
  w.u8(32);  // default pan, unused
  w.u32(SAMPLE_BYTES);
  w.u32(0);
  w.u32(SAMPLE_BYTES);
  w.u32(8363);
  w.u32(0);
  w.u32(0);
  size_t data_pointer_at = w.size();
  w.u32(0);
  w.zeros(4);  // vibrato

  w.patch32(pattern_offset_at, static_cast<uint32_t>(w.size()));
  size_t length_at = w.size();
  w.u16(0);
  w.u16(static_cast<unsigned>(rows));
  w.zeros(4);
  size_t data_start = w.size();
  for (int row = 0; row < rows; row++) {
    if (row == 0) {
      for (unsigned ch = 0; ch < 4; ch++) {
        // Channels are numbered from 1, and zero ends a row. For 32 rows the packed data takes 4 *
        // 4 + 32 = 48 bytes.
        w.u8((ch + 1) | 0x80);  // mask follows
        w.u8(1 | 2);            // note and sample
        w.u8(60);               // C-5
        w.u8(1);
      }
    }
    w.u8(0);
  }
  w.patch16(length_at, static_cast<unsigned>(w.size() - data_start));

  w.patch32(data_pointer_at, static_cast<uint32_t>(w.size()));
  signed_square(w);
  return w.out;
}

// Each channel gets the same samples. The phase starts at zero, so the first frame is silent.
std::vector<float> sine(int rate, int channels, int frames, double hz, double amplitude) {
  std::vector<float> out(static_cast<size_t>(frames) * channels);
  const double step = 2.0 * M_PI * hz / rate;
  for (int i = 0; i < frames; i++)
    for (int c = 0; c < channels; c++)
      out[static_cast<size_t>(i) * channels + c] =
          static_cast<float>(amplitude * std::sin(step * i));
  return out;
}

namespace {

void append_pages(ogg_stream_state* os, Bytes* out, bool flush) {
  ogg_page page;
  // ogg_stream_pageout gives a page only when enough data has gathered, while ogg_stream_flush
  // also forces out a part-filled one. The page points into the stream's own memory, so it is
  // copied before the next call.
  while (flush ? ogg_stream_flush(os, &page) : ogg_stream_pageout(os, &page)) {
    out->insert(out->end(), page.header, page.header + page.header_len);
    out->insert(out->end(), page.body, page.body + page.body_len);
  }
}

// Takes each block that is ready through analysis and the bitrate manager and packs the resulting
// packets into pages. It stops when the encoder wants more input, so it has to run after each
// vorbis_analysis_wrote.
void drain_blocks(vorbis_dsp_state* vd, vorbis_block* vb, ogg_stream_state* os, Bytes* out) {
  ogg_packet packet;
  while (vorbis_analysis_blockout(vd, vb) == 1) {
    vorbis_analysis(vb, nullptr);
    vorbis_bitrate_addblock(vb);
    while (vorbis_bitrate_flushpacket(vd, &packet)) {
      ogg_stream_packetin(os, &packet);
      append_pages(os, out, false);
    }
  }
}

}  // namespace

Bytes make_ogg_vorbis(int rate, int channels, const std::vector<float>& interleaved) {
  Bytes out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, 0.4f) != 0) {
    vorbis_info_clear(&vi);
    return out;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);

  ogg_packet header, comment, codebooks;
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &codebooks);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  ogg_stream_packetin(&os, &codebooks);
  // Flushed so that the first audio packet starts on a fresh page, as Ogg Vorbis requires.
  append_pages(&os, &out, true);

  const int frames = static_cast<int>(interleaved.size() / channels);
  const int chunk = 1024;
  for (int at = 0; at < frames; at += chunk) {
    int n = frames - at < chunk ? frames - at : chunk;
    // The encoder lends one array per channel, so the interleaved input is taken apart: in stereo,
    // frame 1 of channel 1 comes from index 3.
    float** buffer = vorbis_analysis_buffer(&vd, n);
    for (int i = 0; i < n; i++)
      for (int c = 0; c < channels; c++)
        buffer[c][i] = interleaved[static_cast<size_t>(at + i) * channels + c];
    vorbis_analysis_wrote(&vd, n);
    drain_blocks(&vd, &vb, &os, &out);
  }
  // Zero frames mark the end of the input. The encoder then releases its last blocks and marks the
  // final packet, so the blocks have to be drained once more.
  vorbis_analysis_wrote(&vd, 0);
  drain_blocks(&vd, &vb, &os, &out);
  append_pages(&os, &out, true);

  // Cleared in reverse order of setup, because the block refers to the encoder state and that
  // state to vi.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

namespace {

// File handle for the callbacks below: a position in a byte vector that it does not own.
struct GrowingFile {
  Bytes* bytes;
  sf_count_t pos;
};

sf_count_t grow_length(void* user) {
  return static_cast<sf_count_t>(static_cast<GrowingFile*>(user)->bytes->size());
}

sf_count_t grow_seek(sf_count_t offset, int whence, void* user) {
  GrowingFile* f = static_cast<GrowingFile*>(user);
  sf_count_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? grow_length(user) : 0;
  // A position before the start is refused and leaves the old one in place. One past the end is
  // allowed, and a later write fills the gap.
  if (base + offset < 0) return -1;
  f->pos = base + offset;
  return f->pos;
}

sf_count_t grow_read(void* out, sf_count_t count, void* user) {
  GrowingFile* f = static_cast<GrowingFile*>(user);
  sf_count_t size = grow_length(user);
  // Checked before the subtraction below, since pos may lie past the end and the count would turn
  // negative.
  if (f->pos >= size) return 0;
  if (count > size - f->pos) count = size - f->pos;
  std::memcpy(out, f->bytes->data() + f->pos, static_cast<size_t>(count));
  f->pos += count;
  return count;
}

sf_count_t grow_write(const void* in, sf_count_t count, void* user) {
  GrowingFile* f = static_cast<GrowingFile*>(user);
  size_t end = static_cast<size_t>(f->pos + count);
  // Grows only when the write passes the end, with zeros in any gap. A write further back replaces
  // bytes in place, as when a header is rewritten with the final length.
  if (end > f->bytes->size()) f->bytes->resize(end);
  std::memcpy(f->bytes->data() + f->pos, in, static_cast<size_t>(count));
  f->pos += count;
  return count;
}

sf_count_t grow_tell(void* user) { return static_cast<GrowingFile*>(user)->pos; }

}  // namespace

Bytes make_sndfile(int format, int rate, int channels, const std::vector<float>& interleaved) {
  Bytes out;
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  // Returns no bytes for a combination libsndfile does not support, which callers take as a reason
  // to skip the format.
  if (!sf_format_check(&info)) return out;
  SF_VIRTUAL_IO io = {grow_length, grow_seek, grow_read, grow_write, grow_tell};
  GrowingFile file{&out, 0};
  SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &file);
  // A failed open may already have written something through the callbacks, so a fresh empty
  // vector is returned instead of out.
  if (!f) return Bytes();
  sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
  // Closing writes what is still buffered and completes the header through the callbacks, so it
  // has to come before out is returned and while file still exists.
  sf_close(f);
  return out;
}

}  // namespace fixtures
