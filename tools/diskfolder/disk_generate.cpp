// disk-generate [--tracks-made-later] FOLDER OUT_DIR
//
// Turns a disk folder's manifest into what the build compiles in and packs,
// run when the build is configured:
//   playlist_names.inc, playlist_titles.inc, playlist_artists.inc
//                      C string literals in playing order, for
//                      playback/playlist.h
//   window_title.inc   the title as a C string literal
//   buttons.inc, scroller.inc
//                      the boxes of resources/disk_layout.h: the artwork's,
//                      or the robot's for a disk without artwork
//   credits.txt        the credits strip's text (the author's, or one made
//                      from the title, authors and tracks)
//   disk.cmake         the manifest's values for the build and the package
// A file is rewritten only when its content changes, so that a configure
// run recompiles nothing that did not change. On any fault in the folder
// the faults go to standard error, one a line with file and line, and
// disk.cmake is removed, so that no stale disk is taken for this one.
// --tracks-made-later: the tracks do not exist yet (the demo disk renders
// them during the build); their presence is checked when they are packed.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "resources/skin_layout.h"
#include "tools/diskfolder/disk_manifest.h"

namespace {

std::string c_literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      // Octal, three digits, so that a following digit is never taken in.
      char octal[5];
      snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string cmake_literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '$' || c == ';') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A ';' would split an item; the names and paths that carry one are
// refused, and in words it becomes ','.
std::string cmake_list(const std::vector<std::string>& items) {
  std::string out;
  for (std::string item : items) {
    for (char& c : item)
      if (c == ';') c = ',';
    std::string quoted = cmake_literal(item);
    out += (out.empty() ? "" : ";") + quoted.substr(1, quoted.size() - 2);
  }
  return "\"" + out + "\"";
}

bool write_if_changed(const std::string& path, const std::string& text) {
  std::ifstream old(path, std::ios::binary);
  if (old) {
    std::stringstream content;
    content << old.rdbuf();
    if (content.str() == text) return true;
  }
  std::string error;
  if (common::write_file_atomically(path, std::vector<uint8_t>(text.begin(), text.end()), true,
                                    error) == common::WriteOutcome::WRITTEN)
    return true;
  fprintf(stderr, "disk-generate: cannot write %s: %s\n", path.c_str(), error.c_str());
  return false;
}

// "left<separator>top<separator>right<separator>bottom"
std::string box_text(const diskfolder::Box& b, const char* separator) {
  return std::to_string(b[0]) + separator + std::to_string(b[1]) + separator +
         std::to_string(b[2]) + separator + std::to_string(b[3]);
}

diskfolder::Box box_of(const skin_layout::Box& b) { return {b.left, b.top, b.right, b.bottom}; }

// Credits for a disk that brings none: its title, authors and tracks.
std::string default_credits(const diskfolder::Manifest& m) {
  std::string text = "# " + m.title + "\n";
  if (!m.authors.empty()) {
    text += "\n# by\n";
    for (const std::string& a : m.authors) text += a + "\n";
  }
  for (size_t i = 0; i < m.tracks.size(); i++) {
    const diskfolder::Track& t = m.tracks[i];
    text += "\n# " + std::to_string(i + 1) + "\n" + (t.title.empty() ? t.name : t.title) + "\n";
    if (!t.artist.empty()) text += t.artist + "\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool tracks_later = !args.empty() && args[0] == "--tracks-made-later";
  if (tracks_later) args.erase(args.begin());
  if (args.size() != 2) {
    fprintf(stderr, "usage: disk-generate [--tracks-made-later] FOLDER OUT_DIR\n");
    return 2;
  }
  const std::string out = args[1];
  std::remove((out + "/disk.cmake").c_str());
  diskfolder::Manifest m;
  std::vector<diskfolder::Fault> faults;
  diskfolder::read_manifest(args[0], m, faults);
  if (tracks_later) {
    // Only the tracks' own files may be missing.
    std::vector<diskfolder::Fault> kept;
    for (const diskfolder::Fault& f : faults)
      if (f.message.rfind("the track '", 0) != 0 ||
          f.message.find("' is missing") == std::string::npos)
        kept.push_back(f);
    faults.swap(kept);
  }
  // The build passes names and paths in CMake lists.
  for (const diskfolder::Track& t : m.tracks)
    if ((t.name + t.path).find(';') != std::string::npos || t.name.find('=') != std::string::npos)
      faults.push_back({m.manifest_path, t.line,
                        "the track's file or name holds ';' or its name '=', which the build "
                        "cannot pass on to dispack: rename it"});
  std::string art_paths = m.artwork.background;
  for (const std::string& h : m.artwork.highlights) art_paths += h;
  if (art_paths.find(';') != std::string::npos)
    faults.push_back({m.manifest_path, m.artwork.line,
                      "an artwork file's path holds ';', which the build cannot pass on to "
                      "make_skin: rename it"});
  if (!faults.empty()) {
    for (const diskfolder::Fault& f : faults) fprintf(stderr, "%s\n", fault_text(f).c_str());
    fprintf(stderr, "disk-generate: %zu fault%s in the disk folder %s; nothing was built\n",
            faults.size(), faults.size() == 1 ? "" : "s", args[0].c_str());
    return 1;
  }

  std::string names, titles, artists;
  std::vector<std::string> files, members, track_titles;
  for (const diskfolder::Track& t : m.tracks) {
    names += "    " + c_literal(t.name) + ",\n";
    titles += "    " + c_literal(t.title) + ",\n";
    artists += "    " + c_literal(t.artist) + ",\n";
    files.push_back(t.path);
    members.push_back(t.name);
    track_titles.push_back(t.title.empty() ? t.name : t.title);
  }
  std::string credits = m.credits.empty() ? default_credits(m) : m.credits_text;
  std::vector<diskfolder::Box> buttons = {box_of(skin_layout::BUTTONS[0]),
                                          box_of(skin_layout::BUTTONS[1])};
  diskfolder::Box scroller = box_of(skin_layout::SCROLLER_WINDOW);
  std::vector<std::string> art_files;
  if (m.artwork.present) {
    buttons = m.artwork.buttons;
    scroller = m.artwork.scroller;
    art_files.push_back(m.folder + "/" + m.artwork.background);
    for (const std::string& h : m.artwork.highlights) art_files.push_back(m.folder + "/" + h);
  }
  std::string buttons_inc;
  for (const diskfolder::Box& b : buttons) buttons_inc += "    {" + box_text(b, ", ") + "},\n";
  std::string cmake = "# Made by disk-generate from " + m.manifest_path + "\n";
  auto value = [&](const char* key, const std::string& v) {
    cmake += std::string("set(") + key + " " + cmake_literal(v) + ")\n";
  };
  value("DISK_ID", m.id);
  value("DISK_TITLE", m.title);
  value("DISK_VERSION", m.version);
  value("DISK_DESCRIPTION", m.description);
  value("DISK_LICENSE", m.license);
  value("DISK_COMPRESSION", m.compression);
  value("DISK_SOLID", m.solid ? "ON" : "OFF");
  value("DISK_MANIFEST", m.manifest_path);
  value("DISK_CREDITS_SOURCE", m.credits.empty() ? "" : m.folder + "/" + m.credits);
  value("DISK_ARTWORK", m.artwork.present ? "ON" : "OFF");
  value("DISK_BUTTON_NEXT", box_text(buttons[1], ","));
  value("DISK_SCROLLER", box_text(scroller, ","));
  cmake += "set(DISK_AUTHORS " + cmake_list(m.authors) + ")\n";
  cmake += "set(DISK_TRACK_FILES " + cmake_list(files) + ")\n";
  cmake += "set(DISK_TRACK_NAMES " + cmake_list(members) + ")\n";
  cmake += "set(DISK_TRACK_TITLES " + cmake_list(track_titles) + ")\n";
  // The background, then the highlights of buttons 0 and 1.
  cmake += "set(DISK_ARTWORK_FILES " + cmake_list(art_files) + ")\n";
  bool ok = write_if_changed(out + "/playlist_names.inc", names) &&
            write_if_changed(out + "/playlist_titles.inc", titles) &&
            write_if_changed(out + "/playlist_artists.inc", artists) &&
            write_if_changed(out + "/window_title.inc", c_literal(m.title) + "\n") &&
            write_if_changed(out + "/buttons.inc", buttons_inc) &&
            write_if_changed(out + "/scroller.inc", "{" + box_text(scroller, ", ") + "}\n") &&
            write_if_changed(out + "/credits.txt", credits) &&
            write_if_changed(out + "/disk.cmake", cmake);
  return ok ? 0 : 1;
}
