// Ogg Vorbis encoding of a finished stereo mix.
//
// Encodes with libvorbisenc in VBR mode. The stream serial number is the
// caller's, so the same samples always give the same file: nothing random
// or time-dependent goes into the stream.
#ifndef TOOLS_DEMODISK_OGG_WRITER_H
#define TOOLS_DEMODISK_OGG_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace ogg_writer {

// `interleaved` holds left/right float pairs in [-1, 1] at `sample_rate`.
// Returns the complete .ogg file, or an empty vector when the encoder
// refuses the settings.
std::vector<uint8_t> encode_vorbis(const std::vector<float>& interleaved, int sample_rate,
                                   float quality, uint32_t serial, const std::string& title,
                                   const std::string& artist);

}  // namespace ogg_writer

#endif
