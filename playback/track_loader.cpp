// track_loader.cpp - archive first, loose file second.
#include "playback/track_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef MUSICDISK_ARCHIVE_PASSWORD
#error "MUSICDISK_ARCHIVE_PASSWORD must come from the build (ARCHIVE_PASSWORD)"
#endif

namespace musicdisk {

const char ARCHIVE_PATH[] = "file_id.dis";
const char DATA_FOLDER[] = "data";
static const char archive_password[] = MUSICDISK_ARCHIVE_PASSWORD;

TrackSource player_track_source() {
  return TrackSource{ARCHIVE_PATH, archive_password, DATA_FOLDER};
}

static bool read_all(int fd, uint8_t* bytes, uint32_t size) {
  uint32_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += uint32_t(n);
  }
  return true;
}

// Reads the whole of "<folder>/<name>" into `file`. Returns 1 only when
// every byte of the file arrived; otherwise nothing stays allocated. The
// file is opened without blocking and looked at before a byte is read: a
// FIFO or a device would block or never end, and a file's size must be
// known before its block is allocated.
static int read_data_folder_file(LoadedFile* file, const char* folder, const char* name,
                                 LoadFailure& failure) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", folder, name);
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    failure.loose = LooseFileProblem::MISSING;
    failure.loose_errno = errno;
    if (fd >= 0) close(fd);
    return 0;
  }
  if (!S_ISREG(info.st_mode) || uint64_t(info.st_size) > rar::MAX_MEMBER_SIZE) {
    failure.loose =
        S_ISREG(info.st_mode) ? LooseFileProblem::TOO_LARGE : LooseFileProblem::NOT_REGULAR;
    failure.loose_size = uint64_t(info.st_size);
    close(fd);
    return 0;
  }
  file->size = uint32_t(info.st_size);
  // One byte at least, so that an empty file still has a block to own.
  file->bytes = static_cast<uint8_t*>(malloc(file->size ? file->size : 1));
  bool read = file->bytes && read_all(fd, file->bytes, file->size);
  int saved = !file->bytes ? ENOMEM : errno ? errno : EIO;
  close(fd);
  if (!read) {
    free(file->bytes);
    file->bytes = nullptr;
    failure.loose = LooseFileProblem::UNREADABLE;
    failure.loose_errno = saved;
    return 0;
  }
  return 1;
}

LoadedFile* load_track_from(const char* name, const TrackSource& source, LoadFailure* failure) {
  LoadFailure ignored;
  LoadFailure& why = failure ? *failure : ignored;
  why = LoadFailure();
  if (!name || strlen(name) > static_cast<size_t>(MAX_TRACK_NAME)) {
    why.archive = rar::Reason::REQUEST_REFUSED;
    return nullptr;
  }

  LoadedFile* file = static_cast<LoadedFile*>(calloc(1, sizeof(LoadedFile)));
  if (!file) return nullptr;

  // A success without a block (conceivable for an empty member) is not handed
  // on: a record always owns its bytes.
  if (rar::rar_get_member(&file->bytes, &file->size, name, source.archive_path, source.password) ==
          1 &&
      file->bytes)
    return file;
  why.archive = rar::last_reason();
  free(file->bytes);
  file->bytes = nullptr;
  file->size = 0;

  if (read_data_folder_file(file, source.data_folder, name, why)) return file;
  free(file);
  return nullptr;
}

// The archive's part of the story, as a listener would put it.
std::string archive_failure_text(const LoadFailure& failure) {
  switch (failure.archive) {
    case rar::Reason::NOT_FOUND:
      return "not in the archive";
    case rar::Reason::CANNOT_OPEN:
      return "no archive to take it from";
    case rar::Reason::CRC_MISMATCH:
      return "damaged data in the archive";
    case rar::Reason::WRONG_PASSWORD:
      return "wrong password or damaged data in the archive";
    default:
      return std::string("the archive cannot deliver it: ") + rar::reason_text(failure.archive);
  }
}

std::string load_failure_text(const char* name, const TrackSource& source,
                              const LoadFailure& failure) {
  std::string loose = std::string(source.data_folder) + "/" + (name ? name : "");
  std::string text = archive_failure_text(failure) + ", and ";
  switch (failure.loose) {
    case LooseFileProblem::MISSING:
      text += failure.loose_errno == ENOENT
                  ? "no " + loose
                  : "cannot open " + loose + ": " + strerror(failure.loose_errno);
      break;
    case LooseFileProblem::NOT_REGULAR:
      text += loose + " is not a regular file";
      break;
    case LooseFileProblem::TOO_LARGE:
      // The same words as the reader's limit on an archive member.
      text += loose + " of " + std::to_string(failure.loose_size) +
              " Bytes refused - larger than " + std::to_string(rar::MAX_MEMBER_SIZE) + " Bytes.";
      break;
    case LooseFileProblem::UNREADABLE:
      text += "cannot read " + loose + ": " + strerror(failure.loose_errno);
      break;
    case LooseFileProblem::NONE:
      text += "nothing else to try";
      break;
  }
  return text;
}

LoadedFile* load_track_file(const char* name) {
  TrackSource source = player_track_source();
  LoadFailure failure;
  LoadedFile* file = load_track_from(name, source, &failure);
  if (!file && name)
    fprintf(stderr, "musicdisk: cannot load track %s: %s\n", name,
            load_failure_text(name, source, failure).c_str());
  return file;
}

void free_loaded_file(LoadedFile* file) {
  if (!file) return;
  free(file->bytes);
  free(file);
}

}  // namespace musicdisk
