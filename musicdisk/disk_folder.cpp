// disk_folder.cpp - moving to the installed disk, and saying when the
// archive is missing.
#include "musicdisk/disk_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "playback/playlist.h"
#include "playback/track_loader.h"

#ifndef MUSICDISK_DISK_FOLDER_FROM_BIN
#error "MUSICDISK_DISK_FOLDER_FROM_BIN must come from the build (the install layout)"
#endif

namespace musicdisk {

// Present in the folder, even as a link that leads nowhere: that is the
// user's disk, broken or not.
static bool exists(const char* path) {
  struct stat status;
  return lstat(path, &status) == 0;
}

// The folder of the running executable, "" when the system does not say.
static std::string executable_folder() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  path[length] = '\0';
  char* last_slash = strrchr(path, '/');
  if (!last_slash) return "";
  return std::string(path, last_slash);
}

// A folder holds a disk of its own when it has the archive, or a data
// folder with a track of the playlist in it: a "data" folder alone is too
// common (a home folder's) to take the player away from its installed disk.
static bool holds_a_disk() {
  if (exists(ARCHIVE_PATH)) return true;
  for (const char* name : playlist_names)
    if (exists((std::string(DATA_FOLDER) + "/" + name).c_str())) return true;
  return false;
}

void enter_disk_folder() {
  if (holds_a_disk()) return;
  std::string folder = executable_folder();
  if (folder.empty()) return;
  std::string installed = folder + "/" MUSICDISK_DISK_FOLDER_FROM_BIN;
  // A build tree has no such folder beside it: the player then stays where
  // it was started, as it always did.
  if (chdir(installed.c_str()) != 0) return;
}

// 0 when the archive opens as a file, else the system's reason. A folder of
// that name opens for reading too, but no read of it ever succeeds.
static int archive_open_error() {
  FILE* archive = fopen(ARCHIVE_PATH, "rb");
  if (!archive) return errno;
  struct stat status;
  int reason = fstat(fileno(archive), &status) != 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : 0;
  fclose(archive);
  return reason;
}

void report_unopenable_archive() {
  int reason = archive_open_error();
  if (reason == 0) return;
  char folder[PATH_MAX];
  if (!getcwd(folder, sizeof folder)) snprintf(folder, sizeof folder, ".");
  fprintf(stderr, "musicdisk: cannot open the track archive %s in %s: %s\n", ARCHIVE_PATH, folder,
          strerror(reason));
}

}  // namespace musicdisk
