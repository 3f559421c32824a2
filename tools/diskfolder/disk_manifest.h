// disk_manifest.h - a disk folder's manifest, disk.toml: what the author
// says the disk is (its id, title, credits, tracks in playing order and
// artwork), read and checked before anything is built from it.
//
// Read by dispack (check DIR) and by the build, which generates the player's
// playlist, title and credits from it; the player never reads it at run time.
#ifndef TOOLS_DISKFOLDER_DISK_MANIFEST_H
#define TOOLS_DISKFOLDER_DISK_MANIFEST_H

#include <array>
#include <string>
#include <vector>

namespace diskfolder {

constexpr char MANIFEST_NAME[] = "disk.toml";
constexpr int MAX_TRACKS = 99;

struct Track {
  std::string file;  // as written, relative to the folder
  std::string path;  // folder + "/" + file
  std::string name;  // the member name in the archive
  std::string title;
  std::string artist;
  int line = 0;  // of the track's table in the manifest
};

// left, top, right, bottom; right and bottom exclusive.
using Box = std::array<int, 4>;

struct Artwork {
  bool present = false;
  std::string background;               // path, folder-relative as written
  std::vector<std::string> highlights;  // one a button
  std::vector<Box> buttons;             // 0 plays the previous track, 1 the next
  Box scroller{};
  int line = 0;
};

struct Manifest {
  std::string folder;
  std::string manifest_path;  // folder + "/disk.toml"
  std::string id;
  std::string title;
  std::string version = "1.0";
  std::vector<std::string> authors;
  std::string description;
  std::string license;
  std::string credits;       // the file's name as written; empty without credits
  std::string credits_text;  // its contents, valid UTF-8
  std::string compression = "best";
  bool solid = true;
  std::vector<Track> tracks;
  Artwork artwork;
};

// One thing wrong with a folder: where, and what to do about it.
struct Fault {
  std::string file;
  int line = 0;  // 0 when the fault concerns the file as a whole
  std::string message;
};

// "FILE:LINE: MESSAGE" (without ":LINE" when the line is 0).
std::string fault_text(const Fault& fault);

// Reads `folder`/disk.toml and checks it together with the files it names
// (present, readable regular files; credits in UTF-8; artwork whose pictures
// and boxes make a skin, resources/artwork.h). Every fault found is
// appended to `faults`; true only when there are none. `out` is filled as
// far as the manifest could be read.
bool read_manifest(const std::string& folder, Manifest& out, std::vector<Fault>& faults);

// Why `name` cannot be a track's name in the archive ("" when it can): the
// archive format, the player's reader and its loader must all hold it.
std::string track_name_problem(const std::string& name);

// Why `id` cannot name the disk's program and package ("" when it can).
std::string id_problem(const std::string& id);

// The byte offset of the first byte that is not UTF-8, or npos.
size_t first_invalid_utf8(const std::string& text);

}  // namespace diskfolder

#endif
