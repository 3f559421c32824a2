// dispack check DIR: a disk folder before it is built. The manifest first,
// then every track it lists, read from the folder and handed to the audio
// layer as the player will hand it over from the archive (module or stream
// by its name in the archive), played through once without a sound device
// to measure its loudness.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "playback/playback.h"
#include "rar/reader/member_extraction.h"
#include "platform/audio/bass.h"
#include "tools/diskfolder/disk_manifest.h"
#include "tools/dispack/check_folder.h"
#include "tools/dispack/cli.h"
#include "tools/dispack/loudness.h"

namespace dispack {

namespace {

// The track's file whole, as the archive would deliver it; false with the
// reason.
bool read_track(const diskfolder::Track& track, std::vector<unsigned char>& bytes,
                std::string& why) {
  // The kind of file is checked before it is opened, because opening a FIFO for reading would wait
  // for a writer.
  struct stat status;
  if (stat(track.path.c_str(), &status) != 0) return why = with_reason(track.file), false;
  if (!S_ISREG(status.st_mode)) return why = track.file + " is not a regular file", false;
  // Tested before reading, so an oversized file is never pulled into memory. A file of exactly the
  // limit passes. The shift turns bytes into MiB: 67108864 >> 20 is 64.
  if (static_cast<uint64_t>(status.st_size) > rar::MAX_MEMBER_SIZE)
    return why = track.file + " is larger than the " + std::to_string(rar::MAX_MEMBER_SIZE >> 20) +
                 " MiB the player's reader takes",
           false;
  std::ifstream in(track.path, std::ios::binary);
  if (!in) return why = with_reason(track.file), false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return why = with_reason(track.file), false;
  if (bytes.empty()) return why = track.file + " is empty", false;
  return true;
}

// Starts out as a failure: plays becomes true only through measure_channel. Where it stays false,
// why holds the reason and the loudness must not be used.
struct Row {
  bool plays = false;
  std::string why;
  Loudness loudness;
  double seconds = 0;
};

Row check_track(const diskfolder::Track& track, bool quiet) {
  Row row;
  std::vector<unsigned char> bytes;
  if (!read_track(track, bytes, row.why)) return row;
  // Uses the name in the archive, not the file's name in the folder, since the two may differ and
  // the player sees only the former.
  bool module = musicdisk::is_module_name(track.name.c_str());
  DWORD size = static_cast<DWORD>(bytes.size());
  // The library reads from bytes, which must outlive the handle; the handle is freed below before
  // the vector goes out of scope.
  DWORD handle = module ? BASS_MusicLoad(1, bytes.data(), 0, size, 0)
                        : BASS_StreamCreateFile(1, bytes.data(), 0, size, 0);
  if (!handle) {
    row.why = std::string("the audio library refuses it as a ") + (module ? "module" : "stream") +
              " (error " + std::to_string(BASS_ErrorGetCode()) + ")";
    return row;
  }
  row.seconds = BASS_ChannelBytes2Seconds(handle, BASS_ChannelGetLength(handle, BASS_POS_BYTE));
  {
    // The total is in frames: 180 s at a rate of 44100 would be 7938000. A negative length is
    // raised to 0 first, as converting it to an unsigned number is undefined. The enclosing block
    // ends the progress display before the handle is freed.
    Progress progress("measuring " + track.name,
                      static_cast<uint64_t>(std::max(0.0, row.seconds) * PLAYER_OUTPUT_RATE),
                      quiet);
    uint64_t shown = 0;
    row.plays = measure_channel(handle, row.loudness, row.why, [&](uint64_t frames) {
      // The callback receives a running total but add wants the increase: totals of 1000 and then
      // 2500 add 1000 and 1500.
      progress.add(frames - shown);
      shown = frames;
    });
  }
  if (module)
    BASS_MusicFree(handle);
  else
    BASS_StreamFree(handle);
  return row;
}

}  // namespace

int run_folder_check(const std::string& folder, bool strict, bool quiet) {
  diskfolder::Manifest manifest;
  std::vector<diskfolder::Fault> faults;
  // The result is not needed, because faults tells the same. Tracks that could be read are still
  // checked, so one run shows manifest faults and track failures together.
  diskfolder::read_manifest(folder, manifest, faults);
  for (const diskfolder::Fault& f : faults) printf("fault: %s\n", escaped(fault_text(f)).c_str());
  if (manifest.tracks.empty()) {
    printf("verdict: %s is not a disk yet: %zu fault%s in its manifest\n", escaped(folder).c_str(),
           faults.size(), faults.size() == 1 ? "" : "s");
    return EXIT_FAILED;
  }
  printf("disk: %s (%s %s), %zu tracks\n", escaped(manifest.title).c_str(),
         escaped(manifest.id).c_str(), escaped(manifest.version).c_str(), manifest.tracks.size());

  // No sound device: SDL's dummy driver takes the output. Nor SDL's signal
  // handlers, which would swallow Ctrl-C and a plain kill.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
  if (!BASS_Init(-1, PLAYER_OUTPUT_RATE, 0, nullptr))
    return fail("cannot start the audio library (error " + std::to_string(BASS_ErrorGetCode()) +
                ")");
  std::vector<Row> rows;
  // Each track gets a row, failed or not, so rows[i] belongs to manifest.tracks[i] in the table
  // below.
  for (const diskfolder::Track& track : manifest.tracks) rows.push_back(check_track(track, quiet));
  BASS_Free();

  // Failed tracks are left out, as their default loudness would shift the median. The table has to
  // wait for a second loop because each warning depends on the median of the whole disk.
  std::vector<double> measured;
  for (const Row& row : rows)
    if (row.plays) measured.push_back(row.loudness.lufs);
  double median = median_loudness(measured);
  printf(" #  %-24s %-6s  %9s  %-11s  %s\n", "name", "kind", "length", "loudness", "true peak");
  int failed = 0, warned = 0;
  for (size_t i = 0; i < rows.size(); i++) {
    const diskfolder::Track& track = manifest.tracks[i];
    const Row& row = rows[i];
    std::string name = escaped(track.name);
    if (!row.plays) {
      printf("%2zu  %-24s FAILED  %s\n", i + 1, name.c_str(), escaped(row.why).c_str());
      failed++;
      continue;
    }
    const char* kind = musicdisk::is_module_name(track.name.c_str()) ? "module" : "stream";
    std::string findings = loudness_findings(row.loudness, median);
    // Adds 0 or 1, so this counts tracks with warnings, not single findings.
    warned += !findings.empty();
    std::string peak = dbtp_text(row.loudness.true_peak);
    // Pads to 10 characters so that warnings line up: "-1.5 dBTP" has 9 and gains a space. Taking
    // the larger size keeps a longer text from being cut.
    if (!findings.empty()) peak.resize(std::max<size_t>(peak.size(), 10), ' ');
    printf("%2zu  %-24s %-6s  %7.1f s  %-11s  %s%s%s\n", i + 1, name.c_str(), kind, row.seconds,
           lufs_text(row.loudness.lufs).c_str(), peak.c_str(),
           findings.empty() ? "" : "  warning: ", findings.c_str());
  }
  printf("median: %s\n", lufs_text(median).c_str());

  size_t count = manifest.tracks.size();
  // A manifest fault fails the disk even when every track plays, so the verdict can read "0 of 12
  // tracks fail".
  if (!faults.empty() || failed > 0) {
    printf(
        "verdict: this disk does not play as it should: %zu fault%s in its manifest, %d of %zu "
        "tracks fail\n",
        faults.size(), faults.size() == 1 ? "" : "s", failed, count);
    return EXIT_FAILED;
  }
  if (warned == 0) {
    printf("verdict: this disk plays: all %zu tracks load, their loudness is even\n", count);
    return EXIT_OK;
  }
  printf("verdict: this disk plays: all %zu tracks load; %d loudness warning%s%s\n", count, warned,
         warned == 1 ? "" : "s", strict ? ", which --strict counts as failures" : "");
  // Only loudness warnings are left at this point, so strict alone decides the status.
  return strict ? EXIT_FAILED : EXIT_OK;
}

}  // namespace dispack
