/*
 * Encodes interleaved stereo floats as a complete Ogg Vorbis stream in memory. Samples pass
 * through the Vorbis analysis state, come out as packets, and are gathered by the Ogg stream into
 * pages that are appended to one byte vector. The headers go first, then the audio in chunks, each
 * drained before the next, and last an end marker and a final flush.
 */
#include "ogg_writer.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>

namespace ogg_writer {

namespace {

// Frames handed to the encoder per analysis call; any size works, this one
// keeps the encoder's internal buffers small.
constexpr int CHUNK_FRAMES = 4096;

// The page only points into the stream's own buffers, so its bytes are copied out before the next
// libogg call on that stream.
void append_page(std::vector<uint8_t>& out, const ogg_page& page) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
}

// Takes out whatever blocks are ready, which may be none after a small chunk. Pages not yet full
// stay in the stream for a later call or the closing flush.
void drain_packets(vorbis_dsp_state& dsp, vorbis_block& block, ogg_stream_state& stream,
                   std::vector<uint8_t>& out) {
  ogg_packet packet;
  ogg_page page;
  while (vorbis_analysis_blockout(&dsp, &block) == 1) {
    vorbis_analysis(&block, nullptr);
    vorbis_bitrate_addblock(&block);
    while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
      ogg_stream_packetin(&stream, &packet);
      while (ogg_stream_pageout(&stream, &page)) append_page(out, page);
    }
  }
}

}  // namespace

std::vector<uint8_t> encode_vorbis(const std::vector<float>& interleaved, int sample_rate,
                                   float quality, uint32_t serial, const std::string& title,
                                   const std::string& artist) {
  std::vector<uint8_t> out;
  vorbis_info info;
  vorbis_info_init(&info);
  // On refused settings the result is empty, which the caller takes as failure.
  if (vorbis_encode_init_vbr(&info, 2, sample_rate, quality) != 0) {
    vorbis_info_clear(&info);
    return out;
  }

  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_comment_add_tag(&comment, "TITLE", title.c_str());
  vorbis_comment_add_tag(&comment, "ARTIST", artist.c_str());

  vorbis_dsp_state dsp;
  vorbis_block block;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  ogg_stream_init(&stream, static_cast<int>(serial));

  // The three header packets must start the stream on pages of their own.
  ogg_packet identification, comments, codebooks;
  vorbis_analysis_headerout(&dsp, &comment, &identification, &comments, &codebooks);
  ogg_stream_packetin(&stream, &identification);
  ogg_stream_packetin(&stream, &comments);
  ogg_stream_packetin(&stream, &codebooks);
  ogg_page page;
  while (ogg_stream_flush(&stream, &page)) append_page(out, page);

  const size_t frames = interleaved.size() / 2;
  for (size_t done = 0; done < frames;) {
    // 10000 frames go in as 4096, 4096 and 1808.
    const int n = static_cast<int>(std::min<size_t>(CHUNK_FRAMES, frames - done));
    float** buffer = vorbis_analysis_buffer(&dsp, n);
    const float* src = interleaved.data() + done * 2;
    for (int i = 0; i < n; ++i) {
      buffer[0][i] = src[2 * i];
      buffer[1][i] = src[2 * i + 1];
    }
    vorbis_analysis_wrote(&dsp, n);
    drain_packets(dsp, block, stream, out);
    done += static_cast<size_t>(n);
  }
  // Without this the encoder would hold back its last blocks and never mark the final packet.
  vorbis_analysis_wrote(&dsp, 0);  // end of stream
  drain_packets(dsp, block, stream, out);
  while (ogg_stream_flush(&stream, &page)) append_page(out, page);

  // Torn down in reverse order of setup, since the block refers to the analysis state and that to
  // the info.
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return out;
}

}  // namespace ogg_writer
