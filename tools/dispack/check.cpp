// dispack check: loads every track of the player's playlist the way the
// player does - archive first, then data/ - and hands it to the same audio
// layer, with the dummy audio driver: no display, no sound device.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "musicdisk/playback.h"
#include "musicdisk/playlist.h"
#include "musicdisk/track_loader.h"
#include "musicdisk/rar/member_extraction.h"
#include "platform/audio/bass.h"
#include "tools/dispack/cli.h"

#ifndef DISPACK_PLAYER_PASSWORD
#error "DISPACK_PLAYER_PASSWORD must come from the build (ARCHIVE_PASSWORD)"
#endif

namespace dispack {

static const char CHECK_HELP[] =
    "usage: dispack check [-p PASSWORD] ARCHIVE\n"
    "\n"
    "Will this disk play? For each track of the player's playlist, in play\n"
    "order: is it in ARCHIVE (or, as the player falls back, in the folder\n"
    "data/ beside ARCHIVE), does it extract exactly as the player extracts it,\n"
    "and does the audio library accept it as the player loads it (by its\n"
    "extension: .xm .mod .it .s3m .mo3 as a module, everything else as a\n"
    "stream)? One line a track with its length in seconds, then a verdict.\n"
    "Runs without a display and without a sound device.\n"
    "  -p PASSWORD  the archive password; without -p, the player's own\n"
    "               setting, so the check sees what the player will see.\n"
    "               RAR 2.0 stores no password check: a wrong password shows\n"
    "               as 'wrong password or damaged data'.\n"
    "Exit status 0 only when every track plays.\n";

static std::string folder_of(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? "" : path.substr(0, cut + 1);
}

// Reads a loose track whole, as the player's loader does.
static bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes) {
  FILE* in = fopen(path.c_str(), "rb");
  if (!in) return false;
  bytes.clear();
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, in)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  bool ok = !ferror(in) && bytes.size() <= UINT32_MAX;
  fclose(in);
  return ok;
}

// Why the archive did not deliver `name`, in the player's terms.
static std::string archive_failure(const Listing* listing, const std::string& name,
                                   const std::string& reasons) {
  if (!listing) return "the archive cannot be read";
  for (const ListedMember& m : listing->members)
    if (rar::compare_member_names(name.c_str(), m.name.c_str()) == 0)
      return failure_reason(m.header, reasons);
  return "not in the archive";
}

// The track's bytes from the archive or data/; false with the reason.
static bool load_track(const std::string& archive, const Listing* listing,
                       const std::string& password, const char* name, std::vector<uint8_t>& bytes,
                       std::string& source, std::string& why) {
  uint8_t* member = nullptr;
  uint32_t count = 0;
  start_log_capture();
  int ok = rar::rar_get_member(&member, &count, name, archive.c_str(), password.c_str());
  std::string reasons = extraction_reasons(stop_log_capture());
  if (ok && member) {
    bytes.assign(member, member + count);
    free(member);
    source = "from the archive";
    return true;
  }
  free(member);
  std::string archive_reason = archive_failure(listing, name, reasons);
  std::string loose = folder_of(archive) + musicdisk::DATA_FOLDER + "/" + name;
  if (read_whole_file(loose, bytes)) {
    source = "from " + loose + " (archive: " + archive_reason + ")";
    return true;
  }
  why = archive_reason + ", and no " + loose;
  return false;
}

// Hands the bytes to the audio library as the player does; the length in
// seconds, or false with the reason.
static bool load_into_audio(const char* name, const std::vector<uint8_t>& bytes, double& seconds,
                            std::string& why) {
  bool module = musicdisk::is_module_name(name);
  DWORD size = DWORD(bytes.size());
  DWORD handle = module ? BASS_MusicLoad(1, bytes.data(), 0, size, 0)
                        : BASS_StreamCreateFile(1, bytes.data(), 0, size, 0);
  if (!handle) {
    why = std::string("the audio library refuses it as a ") + (module ? "module" : "stream") +
          " (error " + std::to_string(BASS_ErrorGetCode()) + ")";
    return false;
  }
  seconds = BASS_ChannelBytes2Seconds(handle, BASS_ChannelGetLength(handle, BASS_POS_BYTE));
  if (module)
    BASS_MusicFree(handle);
  else
    BASS_StreamFree(handle);
  return true;
}

int run_check(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  if (!parse_options(args, "-p", "", options, error)) return usage_error("check", error);
  if (options.help) return fputs(CHECK_HELP, stdout), EXIT_OK;
  if (options.operands.size() != 1) return usage_error("check", "check takes one ARCHIVE");
  auto given = options.values.find("-p");
  std::string password = given != options.values.end() ? given->second : DISPACK_PLAYER_PASSWORD;
  const std::string& archive = options.operands[0];

  Listing listing;
  bool readable = read_listing(archive, listing, error);
  if (!readable)
    printf("note: %s; every track must then come from data/\n", escaped(error).c_str());
  if (base_name(archive) != musicdisk::ARCHIVE_PATH)
    printf("note: the player reads its tracks from %s; this archive is named %s\n",
           musicdisk::ARCHIVE_PATH, escaped(base_name(archive)).c_str());

  // No sound device: SDL's dummy driver takes the output.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (!BASS_Init(-1, 44100, 0, nullptr))
    return fail("cannot start the audio library (error " + std::to_string(BASS_ErrorGetCode()) +
                ")");
  int failed = 0;
  for (int i = 0; i < musicdisk::playlist_count; i++) {
    const char* name = musicdisk::playlist_names[i];
    std::vector<uint8_t> bytes;
    std::string source, why;
    double seconds = 0;
    bool plays =
        load_track(archive, readable ? &listing : nullptr, password, name, bytes, source, why) &&
        load_into_audio(name, bytes, seconds, why);
    const char* kind = musicdisk::is_module_name(name) ? "module" : "stream";
    if (plays) {
      printf("%2d  %-20s %-6s  %7.1f s  %s\n", i + 1, name, kind, seconds, escaped(source).c_str());
    } else {
      printf("%2d  %-20s FAILED  %s\n", i + 1, name, escaped(why).c_str());
      failed++;
    }
  }
  BASS_Free();
  if (failed == 0) {
    printf("verdict: this disk plays: all %d tracks load\n", musicdisk::playlist_count);
    return EXIT_OK;
  }
  printf("verdict: this disk does not play as it should: %d of %d tracks fail\n", failed,
         musicdisk::playlist_count);
  return EXIT_FAILED;
}

}  // namespace dispack
