// track_loader.h - one track's whole file in memory, from the track archive
// or, when the archive cannot deliver it, from the data folder.
#ifndef PLAYBACK_TRACK_LOADER_H
#define PLAYBACK_TRACK_LOADER_H

#include <cstdint>
#include <string>

#include "rar/reader/member_extraction.h"

namespace musicdisk {

// A track's bytes. `bytes` is never null in a record the loader hands out,
// even for an empty file; the record owns the block.
struct LoadedFile {
  uint32_t size;
  uint8_t* bytes;
};

// Where the loader looks, relative to the working directory: the track
// archive "file_id.dis" first, then the folder "data".
extern const char ARCHIVE_PATH[];
extern const char DATA_FOLDER[];

// Longest track name accepted, so that "data/" + name fits in 256 bytes.
constexpr int MAX_TRACK_NAME = 250;

// Asks the archive "file_id.dis" for `name` (with the built-in password),
// then reads "data/<name>"; both relative to the working directory. Returns
// a record the caller releases with free_loaded_file, or null when neither
// source delivers the whole file, the name is null or longer than
// MAX_TRACK_NAME, or memory runs out; a null result leaves nothing
// allocated and says why in one line on standard error. Not re-entrant: the
// archive reader keeps module-level state.
LoadedFile* load_track_file(const char* name);

// Where a track is looked for: an archive and its password, then a folder
// of loose files.
struct TrackSource {
  const char* archive_path;
  const char* password;
  const char* data_folder;
};

// The player's own source: ARCHIVE_PATH with the built-in password, then
// DATA_FOLDER.
TrackSource player_track_source();

// Why a loose track file was not read.
enum class LooseFileProblem : uint8_t {
  NONE,
  MISSING,      // no such file (or it cannot be opened)
  NOT_REGULAR,  // a folder, a FIFO, a device: never read, so never blocked on
  TOO_LARGE,    // over rar::MAX_MEMBER_SIZE, the same limit as an archive member
  UNREADABLE,   // a read failed, or memory ran out
};

// Why load_track_from delivered nothing: what each source said.
struct LoadFailure {
  rar::Reason archive = rar::Reason::NONE;
  LooseFileProblem loose = LooseFileProblem::NONE;
  uint64_t loose_size = 0;  // for TOO_LARGE
  int loose_errno = 0;      // for MISSING and UNREADABLE
};

// load_track_file with the source as parameters. A loose file is opened
// without blocking and read only when it is a regular file within the
// member limit. On failure `failure` (may be null) says why.
LoadedFile* load_track_from(const char* name, const TrackSource& source, LoadFailure* failure);

// The archive's part of a failure in plain words ("not in the archive").
std::string archive_failure_text(const LoadFailure& failure);

// One line in plain words: why `name` was not loaded from `source`.
std::string load_failure_text(const char* name, const TrackSource& source,
                              const LoadFailure& failure);

// Releases the bytes, then the record. Null is ignored.
void free_loaded_file(LoadedFile* file);

}  // namespace musicdisk

#endif
