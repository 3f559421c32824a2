// track_loader.h - one track's whole file in memory, from the track archive
// or, when the archive cannot deliver it, from the data folder.
#ifndef MUSICDISK_TRACK_LOADER_H
#define MUSICDISK_TRACK_LOADER_H

#include <cstdint>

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
// MAX_TRACK_NAME, or memory runs out. A null result leaves nothing allocated.
// Not re-entrant: the archive reader keeps module-level state.
LoadedFile* load_track_file(const char* name);

// Releases the bytes, then the record. Null is ignored.
void free_loaded_file(LoadedFile* file);

}  // namespace musicdisk

#endif
