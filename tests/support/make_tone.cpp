// make_tone.cpp - writes an Ogg Vorbis file of a steady stereo tone, the
// audible track of the end-to-end test disk. With "noise" the tone carries
// white noise and is encoded at the highest quality, which makes a large
// file quickly (the benchmarks' multi-megabyte track).
//   make_tone OUT.ogg SECONDS HERTZ [noise]
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: make_tone OUT.ogg SECONDS HERTZ [noise]\n");
    return 2;
  }
  const int rate = 44100;
  const double seconds = atof(argv[2]), hertz = atof(argv[3]);
  SF_INFO info = {};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  SNDFILE* out = sf_open(argv[1], SFM_WRITE, &info);
  if (!out) {
    fprintf(stderr, "make_tone: %s\n", sf_strerror(nullptr));
    return 1;
  }
  const bool noise = argc == 5;
  if (noise) {
    double quality = 1.0;
    sf_command(out, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
  }
  unsigned random = 1;
  const double pi = 3.14159265358979323846;
  const sf_count_t frames = static_cast<sf_count_t>(seconds * rate);
  std::vector<float> block(2 * 4096);
  for (sf_count_t done = 0; done < frames;) {
    sf_count_t n = frames - done < 4096 ? frames - done : 4096;
    for (sf_count_t i = 0; i < n; i++) {
      float v =
          static_cast<float>(0.4 * sin(2 * pi * hertz * static_cast<double>(done + i) / rate));
      for (int channel = 0; channel < 2; channel++) {
        random = random * 1103515245u + 12345u;  // any cheap noise will do
        float hiss = noise ? static_cast<float>((random >> 16) & 0x7FFF) / 32768.0f - 0.5f : 0.0f;
        block[2 * i + channel] = v + 0.4f * hiss;
      }
    }
    sf_writef_float(out, block.data(), n);
    done += n;
  }
  sf_close(out);
  return 0;
}
