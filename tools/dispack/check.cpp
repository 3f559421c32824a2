// dispack check: loads every track of the player's playlist the way the
// player does - archive first, then data/ - and hands it to the same audio
// layer, with the dummy audio driver: no display, no sound device.
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "playback/playback.h"
#include "playback/playlist.h"
#include "playback/track_loader.h"
#include "rar/reader/member_extraction.h"
#include "platform/audio/bass.h"
#include "tools/dispack/check_folder.h"
#include "tools/dispack/cli.h"

#ifndef DISPACK_PLAYER_PASSWORD
#error "DISPACK_PLAYER_PASSWORD must come from the build (ARCHIVE_PASSWORD)"
#endif

namespace dispack {

// Loads each track of the player's playlist with the player's own loader, offers it to the audio
// library and prints one line a track and a verdict. run_check sends a directory to
// run_folder_check; for an archive it walks the headers, starts the audio library, then runs
// load_track_from, load_into_audio and free_loaded_file for each track in turn. Damaged headers,
// another password or another archive name only print a note or warning. Once the loop is reached,
// the count of failed tracks alone decides the exit status.
static const char CHECK_HELP[] =
    "usage: dispack check [-p PASSWORD] ARCHIVE\n"
    "       dispack check [--strict] [-q] DIR\n"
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
    "               as 'wrong password or damaged data'. A -p other than the\n"
    "               player's own is warned about: this build's player will not\n"
    "               play a disk packed with it.\n"
    "\n"
    "DIR is a disk folder before it is built: its manifest disk.toml is\n"
    "checked, each track it lists is loaded from the folder as the player\n"
    "will load it from the archive and played through without a sound device,\n"
    "and a table gives its length, integrated loudness (EBU R 128, as\n"
    "'-23.0 LUFS') and true peak (as '-1.5 dBTP'). A track more than 3 LU\n"
    "from the disk's median, or with a true peak above -1 dBTP, is warned\n"
    "about.\n"
    "  --strict     loudness warnings fail the check too\n"
    "  -q           no progress display\n"
    "Exit status 0 only when every track plays.\n";

// A path that stat cannot reach counts as no folder, so a mistyped name goes on to the archive
// check and is reported there.
static bool is_folder(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Keeps the trailing slash so that a name can be appended directly: "out/a.rar" gives "out/", and
// a bare "a.rar" gives "", which leaves the result relative to the current directory.
static std::string folder_of(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? "" : path.substr(0, cut + 1);
}

// Hands the bytes to the audio library as the player does; the length in
// seconds, or false with the reason.
static bool load_into_audio(const char* name, const musicdisk::LoadedFile& file, double& seconds,
                            std::string& why) {
  // The name alone decides between module and stream, not the bytes. The same flag picks the
  // matching free call below.
  bool module = musicdisk::is_module_name(name);
  // The leading 1 tells the library to read from memory, so the bytes must stay in place while the
  // handle lives. The handle is freed before this function returns, and the caller frees the file
  // after that.
  DWORD handle = module ? BASS_MusicLoad(1, file.bytes, 0, file.size, 0)
                        : BASS_StreamCreateFile(1, file.bytes, 0, file.size, 0);
  if (!handle) {
    why = std::string("the audio library refuses it as a ") + (module ? "module" : "stream") +
          " (error " + std::to_string(BASS_ErrorGetCode()) + ")";
    return false;
  }
  // Only the length is asked for; nothing is played here, unlike in the folder check.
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
  if (!parse_options(args, "-p", "--strict -q", options, error)) return usage_error("check", error);
  if (options.help) return fputs(CHECK_HELP, stdout), EXIT_OK;
  if (options.operands.size() != 1) return usage_error("check", "check takes one ARCHIVE or DIR");
  // parse_options accepts the options of both forms, so each branch has to refuse those of the
  // other once the operand's kind is known.
  if (is_folder(options.operands[0])) {
    if (options.values.count("-p"))
      return usage_error("check", "-p is for an archive; a disk folder has none yet");
    return run_folder_check(options.operands[0], options.switches["--strict"],
                            options.switches["-q"]);
  }
  if (options.switches["--strict"] || options.switches["-q"])
    return usage_error("check", "--strict and -q are for a disk folder");
  // Using find tells a missing -p from one that was given, whatever its value. get_password is not
  // used, so neither the environment nor a prompt can replace the player's own setting unnoticed.
  auto given = options.values.find("-p");
  std::string password = given != options.values.end() ? given->second : DISPACK_PLAYER_PASSWORD;
  const std::string& archive = options.operands[0];

  // The base visitor ignores every block; the walk is run for its summary and error alone.
  ArchiveVisitor nothing;
  ArchiveSummary summary;
  // A failed walk does not end the check, since the player falls back to data/ and the tracks may
  // still load from there.
  if (!walk_archive(archive, nothing, summary, error))
    printf("note: %s; every track must then come from data/\n", escaped(error).c_str());
  else if (summary.damaged)
    printf("note: the archive's headers are damaged (see 'dispack list')\n");
  // The player knows one password, built in: a check under another one
  // says nothing of what the player will hear.
  if (password != DISPACK_PLAYER_PASSWORD)
    printf(
        "warning: -p differs from the player's built-in password: the player will not play "
        "this disk as checked\n");
  // Only the last part of the path is compared, so an archive with the right name passes in
  // whatever folder it lies.
  if (base_name(archive) != musicdisk::ARCHIVE_PATH)
    printf("note: the player reads its tracks from %s; this archive is named %s\n",
           musicdisk::ARCHIVE_PATH, escaped(base_name(archive)).c_str());

  // No sound device: SDL's dummy driver takes the output. Nor SDL's signal
  // handlers, which would swallow Ctrl-C and a plain kill.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // Both variables must be set before BASS_Init starts the audio output, and they replace values
  // already in the environment.
  setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
  if (!BASS_Init(-1, 44100, 0, nullptr))
    return fail("cannot start the audio library (error " + std::to_string(BASS_ErrorGetCode()) +
                ")");
  // The fallback folder is taken beside the archive, not in the current directory, so the result
  // does not depend on where the command is run.
  std::string data_folder = folder_of(archive) + musicdisk::DATA_FOLDER;
  // These pointers lead into strings that live, unchanged, until the function returns, so they
  // hold for the whole loop.
  musicdisk::TrackSource source{archive.c_str(), password.c_str(), data_folder.c_str()};
  int failed = 0;
  for (int i = 0; i < musicdisk::playlist_count; i++) {
    const char* name = musicdisk::playlist_names[i];
    musicdisk::LoadFailure failure;
    musicdisk::LoadedFile* file = musicdisk::load_track_from(name, source, &failure);
    std::string why, origin = "from the archive";
    // A file together with an archive failure means that data/ supplied the track. It still counts
    // as playing, but the line names the folder and why the archive did not serve.
    if (file && failure.archive != rar::Reason::NONE)
      origin = "from " + data_folder + "/" + name + " (" +
               musicdisk::archive_failure_text(failure) + ")";
    if (!file) why = musicdisk::load_failure_text(name, source, failure);
    double seconds = 0;
    // The && keeps a missing file from being dereferenced and leaves the loader's reason in why.
    bool plays = file && load_into_audio(name, *file, seconds, why);
    musicdisk::free_loaded_file(file);
    const char* kind = musicdisk::is_module_name(name) ? "module" : "stream";
    if (plays) {
      printf("%2d  %-20s %-6s  %7.1f s  %s\n", i + 1, name, kind, seconds, escaped(origin).c_str());
    } else {
      printf("%2d  %-20s FAILED  %s\n", i + 1, name, escaped(why).c_str());
      failed++;
    }
  }
  BASS_Free();
  // Tested before the plain verdict, which would otherwise promise that this build's player plays
  // the disk. The status is still EXIT_OK, because the tracks did load with the password asked
  // for.
  if (failed == 0 && password != DISPACK_PLAYER_PASSWORD) {
    printf(
        "verdict: all %d tracks load with the password given; a player built with that "
        "password (ARCHIVE_PASSWORD) plays this disk, this build's player does not\n",
        musicdisk::playlist_count);
    return EXIT_OK;
  }
  if (failed == 0) {
    printf("verdict: this disk plays: all %d tracks load\n", musicdisk::playlist_count);
    return EXIT_OK;
  }
  printf("verdict: this disk does not play as it should: %d of %d tracks fail\n", failed,
         musicdisk::playlist_count);
  return EXIT_FAILED;
}

}  // namespace dispack
