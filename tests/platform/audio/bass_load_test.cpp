// Loading, rendering and errors of the audio layer, driven through its mixer
// with the output left paused.
#include "tests/platform/audio/fixtures.h"
#include "tests/platform/audio/support.h"

#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

// libsndfile 1.2.0 keeps its Vorbis decoder's setup when it refuses a damaged
// Ogg Vorbis file; that leak is not ours to fix.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

namespace {

using fixtures::Bytes;

// Rate the layer is opened at. Rendered lengths are counted in frames at this rate, so render(RATE
// * 3) pulls three seconds whatever rate a fixture has.
constexpr int RATE = 44100;

// Opens the layer afresh for each test and closes it afterwards. BASS_Start is not called, so
// sound advances only when a test pulls frames through support::render, which makes positions and
// sample values repeatable.
class AudioLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    support::use_driver("dummy");
    // End calls are recorded outside the test object, so those of an earlier test have to be
    // cleared before anything plays.
    support::reset_ends();
    ASSERT_TRUE(BASS_Init(-1, RATE, 32, nullptr)) << BASS_ErrorGetCode();
  }
  // The result is ignored because TearDown also runs when the assertion in SetUp failed, and then
  // there is no open layer to free.
  void TearDown() override { BASS_Free(); }
};

// One test file and how to handle it. The module flag picks the music or the stream calls in load,
// play and unload; make builds the bytes only when a test reaches the case.
struct Fixture {
  const char* name;
  bool module;
  std::function<Bytes()> make;
  double seconds;  // playing time, 0 when unknown
};

// The order matters: the pause test takes the XM as modules()[1]. Playing times are left at 0, so
// these get only an upper bound on their length.
std::vector<Fixture> modules() {
  return {
      {"mod", true, [] { return fixtures::make_mod(20); }, 0},
      {"xm", true, [] { return fixtures::make_xm(8, 20); }, 0},
      {"s3m", true, [] { return fixtures::make_s3m(20); }, 0},
      {"it", true, [] { return fixtures::make_it(32); }, 0},
  };
}

// Each entry holds a quarter of a second of sound, whatever its rate and channel count. The pause
// test uses entry 0, the Ogg Vorbis file.
std::vector<Fixture> streams() {
  return {
      {"ogg vorbis", false,
       [] {
         return fixtures::make_ogg_vorbis(RATE, 2, fixtures::sine(RATE, 2, RATE / 4, 440, 0.5));
       },
       0.25},
      {"wav 16-bit", false,
       [] {
         return fixtures::make_sndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, RATE, 2,
                                       fixtures::sine(RATE, 2, RATE / 4, 440, 0.5));
       },
       0.25},
      {"flac mono 22050", false,
       [] {
         // 22050 / 4 truncates to 5512 frames, about 0.02 ms short of 0.25 s and far inside the 5
         // ms tolerance of the length check.
         return fixtures::make_sndfile(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 22050, 1,
                                       fixtures::sine(22050, 1, 22050 / 4, 440, 0.5));
       },
       0.25},
      // Mono is copied to both sides, more channels mixed down to stereo:
      // at the output's rate, and before the resampler.
      {"wav mono 44100", false,
       [] {
         return fixtures::make_sndfile(SF_FORMAT_WAV | SF_FORMAT_FLOAT, RATE, 1,
                                       fixtures::sine(RATE, 1, RATE / 4, 440, 0.5));
       },
       0.25},
      {"wav 5.1 44100", false,
       [] {
         // fixtures::sine writes the same value to each of the six channels, so the mixdown adds
         // signals that are in phase and cannot cancel out.
         return fixtures::make_sndfile(SF_FORMAT_WAV | SF_FORMAT_FLOAT, RATE, 6,
                                       fixtures::sine(RATE, 6, RATE / 4, 440, 0.5));
       },
       0.25},
      {"wav 5.1 48000", false,
       [] {
         return fixtures::make_sndfile(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 6,
                                       fixtures::sine(48000, 6, 48000 / 4, 440, 0.5));
       },
       0.25},
      // A rate far below the output's: the resampler makes a few output frames
      // of each source frame.
      {"wav mono 200", false,
       [] {
         // 50 frames at 200 Hz make 0.25 s. The tone is 20 Hz here because 440 Hz lies above the
         // 100 Hz limit of this sample rate.
         return fixtures::make_sndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 200, 1,
                                       fixtures::sine(200, 1, 200 / 4, 20, 0.5));
       },
       0.25},
      {"ogg opus 48000", false,
       [] {
         // Whether this can be written depends on how libsndfile was built; if not, make returns
         // no bytes and the tests pass over the entry.
         return fixtures::make_sndfile(SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2,
                                       fixtures::sine(48000, 2, 48000 / 4, 440, 0.5));
       },
       0.25},
      {"mp3", false,
       [] {
         return fixtures::make_sndfile(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, RATE, 2,
                                       fixtures::sine(RATE, 2, RATE / 4, 440, 0.5));
       },
       0.25},
  };
}

// Loads from memory, which the first argument of 1 selects. Returns 0 on refusal, with the reason
// in BASS_ErrorGetCode. For a stream the caller must keep the bytes alive and unchanged until
// unload.
DWORD load(const Fixture& f, const Bytes& bytes) {
  DWORD length = static_cast<DWORD>(bytes.size());
  return f.module ? BASS_MusicLoad(1, bytes.data(), 0, length, 0)
                  : BASS_StreamCreateFile(1, bytes.data(), 0, length, 0);
}

// Returns void because the ASSERT macros need it. A failed assertion leaves only this function,
// and the calling test goes on.
void play(const Fixture& f, DWORD handle) {
  if (f.module)
    ASSERT_TRUE(BASS_MusicPlay(handle));
  else
    ASSERT_TRUE(BASS_StreamPlay(handle, 1, 0));
}

// The free call must match the kind of handle: a module passed to BASS_StreamFree is refused with
// BASS_ERROR_HANDLE.
void unload(const Fixture& f, DWORD handle) {
  EXPECT_TRUE(f.module ? BASS_MusicFree(handle) : BASS_StreamFree(handle)) << BASS_ErrorGetCode();
}

// Index just past the last frame that is not silent.
size_t sounding_frames(const std::vector<int16_t>& out) {
  // Searches backwards through interleaved stereo samples, with i one past the sample looked at.
  // Rounding up counts a frame in which only the left side sounds: a last non-zero sample at index
  // 4 gives i = 5 and so 3 frames.
  for (size_t i = out.size(); i > 0; i--)
    if (out[i - 1] != 0) return (i + 1) / 2;
  return 0;
}

TEST(AudioFormats, DebiansLibopenmptReadsMo3) {
  // The string belongs to libopenmpt and has to be given back with openmpt_free_string, so it is
  // copied before that call.
  const char* listed = openmpt_get_supported_extensions();
  std::string extensions = listed;
  openmpt_free_string(listed);
  // The list is separated by semicolons. With one added at both ends, a search for ";mod;" matches
  // a whole entry wherever it stands, and not a part of a longer extension.
  std::string list = ";" + extensions + ";";
  for (const char* ext : {"xm", "mod", "it", "s3m", "mo3"})
    EXPECT_NE(list.find(std::string(";") + ext + ";"), std::string::npos)
        << ext << " in " << extensions;
}

// Walks through the closed, open and closed states by hand, so it does without the AudioLayer
// fixture, whose SetUp would already have opened the layer.
TEST(AudioInit, ReportsTheDeviceErrorWhenNoDriverOpens) {
  support::use_driver("no-such-driver");
  EXPECT_FALSE(BASS_Init(-1, RATE, 32, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
  // A real one-byte buffer with a matching length, so that the closed layer is the reason for the
  // refusal and not a null pointer or a zero length.
  unsigned char byte = 0;
  EXPECT_FALSE(BASS_MusicLoad(1, &byte, 0, 1, 0));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  EXPECT_FALSE(BASS_Free());
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);

  support::use_driver("dummy");
  ASSERT_TRUE(BASS_Init(-1, RATE, 32, nullptr));
  // A successful call resets the code; otherwise the BASS_ERROR_INIT from the failed free above
  // would still be there.
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
  // A second open is refused and leaves the first one working, as the successful BASS_Free below
  // shows.
  EXPECT_FALSE(BASS_Init(-1, RATE, 32, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
  EXPECT_TRUE(BASS_Free());
}

TEST_F(AudioLayer, EveryFormatLoadsFromMemoryAndPlaysOnceToItsEnd) {
  std::vector<Fixture> all = modules();
  for (const Fixture& f : streams()) all.push_back(f);
  for (const Fixture& f : all) {
    SCOPED_TRACE(f.name);
    // Declared inside the loop and before the handle is loaded, so the bytes outlive the unload at
    // the end of the pass.
    Bytes bytes = f.make();
    // An empty result means that the encoder is not available in this build, which is no failure
    // of the audio layer.
    if (bytes.empty()) {
      std::printf("libsndfile here cannot write %s; skipped\n", f.name);
      continue;
    }
    support::reset_ends();
    DWORD handle = load(f, bytes);
    ASSERT_NE(handle, 0u) << BASS_ErrorGetCode();
    // Modules are parsed whole; streams are read in place and must keep their bytes.
    if (f.module) std::memset(bytes.data(), 0xA5, bytes.size());
    // Set before play so that the end cannot pass unrecorded, however short the file is.
    ASSERT_TRUE(BASS_ChannelSetSync(handle, BASS_SYNC_END, 0, support::record_end, 7));
    play(f, handle);

    // Three seconds cover each fixture several times over, so a channel that started again after
    // its end would push the last sounding frame past the limits below.
    std::vector<int16_t> out = support::render(RATE * 3);
    // A half-scale sine peaks near 16383, so 3000 tells real sound from silence or noise while
    // leaving room for lossy codecs and module mixing levels.
    EXPECT_GT(support::peak(out), 3000);
    ASSERT_TRUE(support::wait_for_ends(1));
    if (f.seconds > 0) {
      // Converted streams keep their last milliseconds too.
      EXPECT_NEAR(sounding_frames(out) / double(RATE), f.seconds, 0.005);
    } else {
      // The modules last a fraction of a second: 20 rows of one tick at 100 ticks a second take
      // 0.2 s, and the 32 rows of the IT take 0.32 s. Two seconds leave room for the sound to die
      // away.
      EXPECT_LT(sounding_frames(out), size_t(RATE * 2));
    }
    unload(f, handle);
  }
}

TEST_F(AudioLayer, RefusesBadArgumentsAndHandlesWithTheirCodes) {
  Bytes wav = fixtures::make_sndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, RATE, 2,
                                     fixtures::sine(RATE, 2, 100, 440, 0.5));
  Bytes xm = fixtures::make_xm(2, 4);
  Bytes garbage(4096, 0x5A);
  DWORD n = static_cast<DWORD>(wav.size());
  // A load that must fail, with the code it must leave. The lambdas capture the buffers by
  // reference, so these have to stay in scope until the loop has run.
  struct Load {
    const char* what;
    std::function<DWORD()> call;
    int code;
  };
  Load loads[] = {
      {"module of length 0", [&] { return BASS_MusicLoad(1, xm.data(), 0, 0, 0); },
       BASS_ERROR_FORMAT},
      {"stream of length 0", [&] { return BASS_StreamCreateFile(1, wav.data(), 0, 0, 0); },
       BASS_ERROR_FORMAT},
      {"module from no bytes", [&] { return BASS_MusicLoad(1, nullptr, 0, 10, 0); },
       BASS_ERROR_ILLPARAM},
      {"stream from a file name", [&] { return BASS_StreamCreateFile(0, "x.ogg", 0, 0, 0); },
       BASS_ERROR_ILLPARAM},
      {"garbage module", [&] { return BASS_MusicLoad(1, garbage.data(), 0, 4096, 0); },
       BASS_ERROR_FORMAT},
      {"garbage stream", [&] { return BASS_StreamCreateFile(1, garbage.data(), 0, 4096, 0); },
       BASS_ERROR_FORMAT},
      {"stream given a module",
       [&] { return BASS_StreamCreateFile(1, xm.data(), 0, DWORD(xm.size()), 0); },
       BASS_ERROR_FORMAT},
      {"module given a stream", [&] { return BASS_MusicLoad(1, wav.data(), 0, n, 0); },
       BASS_ERROR_FORMAT},
  };
  for (const Load& l : loads) {
    // The call comes first and its code is read right after it, since the next call into the layer
    // may replace the code.
    EXPECT_EQ(l.call(), 0u) << l.what;
    EXPECT_EQ(BASS_ErrorGetCode(), l.code) << l.what;
  }

  HSTREAM stream = BASS_StreamCreateFile(1, wav.data(), 0, n, 0);
  HMUSIC music = BASS_MusicLoad(1, xm.data(), 0, DWORD(xm.size()), 0);
  ASSERT_NE(stream, 0u);
  ASSERT_NE(music, 0u);
  // The last refused load left BASS_ERROR_FORMAT, so this shows that a successful load clears it.
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
  // The handle is live, so the refusal concerns the sync type and gives BASS_ERROR_ILLPARAM
  // instead of the handle error.
  EXPECT_FALSE(BASS_ChannelSetSync(stream, 1, 0, support::record_end, 0));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
  // Freed here on purpose: the cases below use the old handle value and expect it to be unknown
  // from now on.
  EXPECT_TRUE(BASS_StreamFree(stream));
  struct Call {
    const char* what;
    std::function<DWORD()> call;
  };
  // The first four use handles that name nothing. The last two pass a live module to stream calls,
  // so the layer has to check the kind of a handle as well as its existence.
  Call calls[] = {
      {"play of handle 0", [] { return BASS_MusicPlay(0); }},
      {"play of a freed stream", [&] { return BASS_StreamPlay(stream, 1, 0); }},
      {"free of a freed stream", [&] { return BASS_StreamFree(stream); }},
      {"sync on a freed stream",
       [&] { return BASS_ChannelSetSync(stream, BASS_SYNC_END, 0, support::record_end, 0); }},
      {"module played as a stream", [&] { return BASS_StreamPlay(music, 1, 0); }},
      {"module freed as a stream", [&] { return BASS_StreamFree(music); }},
  };
  for (const Call& c : calls) {
    EXPECT_EQ(c.call(), 0u) << c.what;
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE) << c.what;
  }
  // Still succeeds, so the refused stream calls above did not free or damage the module.
  EXPECT_TRUE(BASS_MusicFree(music));
}

// Cut and bit-flipped files are refused with the format error or play to an
// end; under the sanitizers this also shows that nothing reads out of bounds.
TEST_F(AudioLayer, DamagedFilesAreRefusedOrPlayToAnEnd) {
  std::vector<Fixture> all = modules();
  for (const Fixture& f : streams()) all.push_back(f);
  // A fixed seed gives the same damage on each run, so a case number in a failure message can be
  // reproduced.
  uint32_t seed = 12345;
  // Linear congruential generator in wrapping 32-bit arithmetic. The lowest bits of such a
  // sequence repeat after a few steps (the lowest just alternates), so they are shifted out before
  // the remainders are taken.
  auto random = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (const Fixture& f : all) {
    Bytes whole = f.make();
    if (whole.empty()) continue;
    std::vector<Bytes> damaged;
    // The cuts go from a single byte, through lengths that end inside headers, to a file that
    // lacks only its last byte.
    for (size_t cut :
         {size_t(1), size_t(16), size_t(64), whole.size() / 3, whole.size() / 2, whole.size() - 1})
      damaged.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    for (int i = 0; i < 24; i++) {
      Bytes flipped = whole;
      // The exclusive or with a single bit changes exactly one bit of the copy, so no case is
      // identical to the undamaged file.
      flipped[random() % flipped.size()] ^= static_cast<unsigned char>(1u << (random() % 8));
      damaged.push_back(flipped);
    }
    // Cases 0 to 5 are the cut files and 6 to 29 the flipped ones. The vector keeps each file's
    // bytes alive while its stream is read in place.
    for (size_t i = 0; i < damaged.size(); i++) {
      SCOPED_TRACE(std::string(f.name) + " case " + std::to_string(i));
      DWORD handle = load(f, damaged[i]);
      if (handle == 0) {
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FORMAT);
        continue;
      }
      play(f, handle);
      // The samples are not checked, since damage may change what is heard. The point is that the
      // decoder is driven through a second of output and returns.
      support::render(RATE);
      unload(f, handle);
    }
  }
}

TEST_F(AudioLayer, ChannelsAreMixedAndClippedNotWrapped) {
  // Makes a constant signal, so that each output sample shows the mixed level directly. Its 4096
  // frames outlast the 1000 that are rendered.
  auto dc = [](float level) {
    return fixtures::make_sndfile(SF_FORMAT_WAV | SF_FORMAT_FLOAT, RATE, 2,
                                  std::vector<float>(2 * 4096, level));
  };
  struct Case {
    float a, b;
    int16_t expected;
  };
  // Sums are clipped to -1..1, scaled by 32767 and truncated: 0.25 + 0.25 gives 16383.5 and so
  // 16383, while 1.6 gives 32767 and -1.6 gives -32767, not -32768. An infinite sum clips like a
  // loud one, and NaN comes out as silence.
  for (Case c : {Case{0.25f, 0.25f, 16383}, Case{0.8f, 0.8f, 32767}, Case{-0.8f, -0.8f, -32767},
                 Case{0.9f, -0.4f, 16383}, Case{INFINITY, 0.0f, 32767}, Case{NAN, 0.25f, 0}}) {
    Bytes a = dc(c.a), b = dc(c.b);
    HSTREAM ha = BASS_StreamCreateFile(1, a.data(), 0, DWORD(a.size()), 0);
    HSTREAM hb = BASS_StreamCreateFile(1, b.data(), 0, DWORD(b.size()), 0);
    BASS_StreamPlay(ha, 1, 0);
    BASS_StreamPlay(hb, 1, 0);
    std::vector<int16_t> out = support::render(1000);
    EXPECT_EQ(out[0], c.expected) << c.a << " + " << c.b;
    // Index 1999 is the right sample of the last of the 1000 frames, so both sides and both ends
    // of the block are covered.
    EXPECT_EQ(out[1999], c.expected) << c.a << " + " << c.b;
    BASS_StreamFree(ha);
    BASS_StreamFree(hb);
  }
}

// Signal-to-noise ratio of a rendered sine against the best-fitting sine of
// the same frequency.
double sine_snr_db(const std::vector<int16_t>& out, size_t from, size_t to, double hz) {
  // Sums for a least-squares fit of a * sin + b * cos to the samples. With both terms free, a
  // change of volume or a delay is fitted and does not count as noise.
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (size_t i = from; i < to; i++) {
    double s = std::sin(2 * M_PI * hz * i / RATE), c = std::cos(2 * M_PI * hz * i / RATE);
    // Only the left sample of each frame is measured.
    double x = out[2 * i] / 32767.0;
    ss += s * s, sc += s * c, cc += c * c, xs += x * s, xc += x * c;
  }
  // Solves the two normal equations by Cramer's rule. The range must hold enough samples for sine
  // and cosine to differ, or the determinant gets close to zero.
  double det = ss * cc - sc * sc;
  double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double signal = 0, noise = 0;
  for (size_t i = from; i < to; i++) {
    double fit = a * std::sin(2 * M_PI * hz * i / RATE) + b * std::cos(2 * M_PI * hz * i / RATE);
    double x = out[2 * i] / 32767.0;
    signal += fit * fit;
    noise += (x - fit) * (x - fit);
  }
  // Ratio of powers, so 60 dB means that the noise has a millionth of the signal's power.
  return 10 * std::log10(signal / noise);
}

// 48000 Hz (every Ogg Opus stream) to 44100 Hz in the small chunks a device
// asks for: a resampler that drops or repeats frames at chunk edges shows as
// noise.
TEST_F(AudioLayer, ConvertedStreamsStayCleanAcrossSmallChunks) {
  Bytes wav = fixtures::make_sndfile(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1,
                                     fixtures::sine(48000, 1, 48000, 1000, 0.5));
  HSTREAM h = BASS_StreamCreateFile(1, wav.data(), 0, DWORD(wav.size()), 0);
  ASSERT_NE(h, 0u);
  BASS_StreamPlay(h, 1, 0);
  // Chunks of 256 frames give many edges to get wrong. The extra 4410 frames, a tenth of a second,
  // show where the sound stops.
  std::vector<int16_t> out = support::render(RATE + 4410, 256);
  // The first and last 1000 frames are left out so that the resampler's start and end do not count
  // as noise.
  EXPECT_GT(sine_snr_db(out, 1000, RATE - 1000, 1000), 60.0);
  // Exact, not approximate: 48000 source frames at 48000 Hz have to become 44100 output frames,
  // with none lost when the resampler is emptied.
  EXPECT_EQ(sounding_frames(out), size_t(RATE));
}

}  // namespace

// Pausing takes a channel out of the mix without moving its decoder, so the
// frames heard around a pause are exactly those of an uninterrupted run;
// restart goes back to the first frame. Streams at another rate keep their
// resampler's state across the pause too.
TEST_F(AudioLayer, PauseIsSilentAndPlayResumesAtTheSameFrame) {
  // Counted in blocks of 1024 frames. The pause comes after 10240 frames, while the 11025-frame
  // Ogg Vorbis stream still has 785 to play.
  const int BLOCK = 1024, BEFORE = 10, PAUSED = 5, AFTER = 20;
  std::vector<Fixture> cases = {
      modules()[1],
      streams()[0],
      {"wav at 22050 Hz", false,
       [] {
         return fixtures::make_sndfile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1,
                                       fixtures::sine(22050, 1, 22050, 330, 0.5));
       },
       1.0},
  };
  for (const Fixture& f : cases) {
    SCOPED_TRACE(f.name);
    Bytes bytes = f.make();
    DWORD reference = load(f, bytes);
    ASSERT_NE(reference, 0u) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_ChannelPlay(reference, 0));
    // The uninterrupted run is pulled in the same block size as the paused one, so the two can be
    // compared sample by sample.
    std::vector<int16_t> whole = support::render((BEFORE + AFTER) * BLOCK, BLOCK);
    unload(f, reference);
    ASSERT_GT(support::peak(whole), 3000);

    DWORD handle = load(f, bytes);
    ASSERT_NE(handle, 0u);
    // Only a playing channel can be paused. One that was loaded but not started and one already
    // paused both give BASS_ERROR_NOPLAY.
    EXPECT_FALSE(BASS_ChannelPause(handle)) << "not started yet";
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOPLAY);
    play(f, handle);
    std::vector<int16_t> heard = support::render(BEFORE * BLOCK, BLOCK);
    ASSERT_TRUE(BASS_ChannelPause(handle)) << BASS_ErrorGetCode();
    EXPECT_FALSE(BASS_ChannelPause(handle));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOPLAY);
    // These frames are checked and dropped. They are not added to heard, which joins only what
    // came before and after the pause.
    EXPECT_EQ(support::peak(support::render(PAUSED * BLOCK, BLOCK)), 0) << "paused is silent";
    ASSERT_TRUE(BASS_ChannelPlay(handle, 0));
    std::vector<int16_t> rest = support::render(AFTER * BLOCK, BLOCK);
    heard.insert(heard.end(), rest.begin(), rest.end());
    EXPECT_TRUE(heard == whole) << "the pause cost or repeated frames";

    // The second argument of 1 asks for a restart, where the 0 above resumed from the current
    // position.
    ASSERT_TRUE(BASS_ChannelPlay(handle, 1));
    std::vector<int16_t> again = support::render(BEFORE * BLOCK, BLOCK);
    // Compares as many samples as again holds, the first 10 blocks of the reference run. For a
    // stream at another rate this also needs the resampler to start afresh.
    EXPECT_TRUE(std::equal(again.begin(), again.end(), whole.begin())) << "restart is the top";
    unload(f, handle);
  }
  EXPECT_FALSE(BASS_ChannelPlay(12345, 0));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  EXPECT_FALSE(BASS_ChannelPause(12345));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}
