// track_loader.cpp - archive first, loose file second.
#include "musicdisk/track_loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "musicdisk/rar/member_extraction.h"

#ifndef MUSICDISK_ARCHIVE_PASSWORD
#error "MUSICDISK_ARCHIVE_PASSWORD must come from the build (ARCHIVE_PASSWORD)"
#endif

namespace musicdisk {

const char ARCHIVE_PATH[] = "file_id.dis";
const char DATA_FOLDER[] = "data";
static const char archive_password[] = MUSICDISK_ARCHIVE_PASSWORD;

// Reads the whole of "data/<name>" into `file`. Returns 1 only when every
// byte of the file arrived; otherwise nothing stays allocated.
static int read_data_folder_file(LoadedFile* file, const char* name) {
  char path[256];
  snprintf(path, sizeof path, "%s/%s", DATA_FOLDER, name);
  FILE* in = fopen(path, "rb");
  if (!in) return 0;

  long length = -1;
  if (fseek(in, 0, SEEK_END) == 0) length = ftell(in);
  if (length < 0 || static_cast<unsigned long>(length) > UINT32_MAX ||
      fseek(in, 0, SEEK_SET) != 0) {
    fclose(in);
    return 0;
  }
  file->size = static_cast<uint32_t>(length);
  // One byte at least, so that an empty file still has a block to own.
  file->bytes = static_cast<uint8_t*>(malloc(file->size ? file->size : 1));
  size_t got = file->bytes ? fread(file->bytes, 1, file->size, in) : 0;
  fclose(in);
  if (!file->bytes || got != file->size) {
    free(file->bytes);
    file->bytes = nullptr;
    return 0;
  }
  return 1;
}

LoadedFile* load_track_file(const char* name) {
  if (!name || strlen(name) > static_cast<size_t>(MAX_TRACK_NAME)) return nullptr;

  LoadedFile* file = static_cast<LoadedFile*>(calloc(1, sizeof(LoadedFile)));
  if (!file) return nullptr;

  // A success without a block (conceivable for an empty member) is not handed
  // on: a record always owns its bytes.
  if (rar::rar_get_member(&file->bytes, &file->size, name, ARCHIVE_PATH, archive_password) == 1 &&
      file->bytes)
    return file;
  free(file->bytes);
  file->bytes = nullptr;
  file->size = 0;

  if (read_data_folder_file(file, name)) return file;
  free(file);
  return nullptr;
}

void free_loaded_file(LoadedFile* file) {
  if (!file) return;
  free(file->bytes);
  free(file);
}

}  // namespace musicdisk
