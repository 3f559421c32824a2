// disk_manifest.cpp - reading disk.toml with toml++ and checking it, so that
// an author learns of every fault at once, each with its file and line.
#include "tools/diskfolder/disk_manifest.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "playback/track_loader.h"
#include "resources/artwork.h"

namespace diskfolder {

namespace {

// dispack's levels; "auto" is its default: normal, but a member that does
// not shrink is stored.
constexpr const char* COMPRESSIONS[] = {"store", "fast", "normal", "best", "auto"};

// What the checks of one manifest share.
struct Reader {
  // Both members refer to objects of `read_manifest`'s caller, so every check writes straight into
  // the caller's manifest and list. Checks report by adding a fault, not by throwing, which lets
  // reading go on to the next key.
  Manifest& out;
  std::vector<Fault>& faults;

  void fault(int line, const std::string& message) {
    faults.push_back(Fault{out.manifest_path, line, message});
  }
  void fault_at(const toml::node& node, const std::string& message) {
    fault(static_cast<int>(node.source().begin.line), message);
  }
};

int line_of(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

// Words for the "must be ..., not ..." messages. The default branch serves TOML's date, time and
// date-time values.
const char* type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a number";
    case toml::node_type::boolean:
      return "true or false";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::table:
      return "a table";
    default:
      return "a date or time";
  }
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : ", ") + w;
  return text;
}

// An unknown key is most often a typo; naming the known ones says which.
void check_keys(Reader& r, const toml::table& table, const std::vector<std::string>& known,
                const std::string& where) {
  // `where` ends up in the middle of the message, so callers pass it with a leading space, or
  // empty for the top level. Each unknown key gets a fault of its own, at the line of the key, not
  // of its value.
  for (auto&& [key, node] : table) {
    std::string name(key.str());
    bool found = false;
    for (const std::string& k : known) found = found || k == name;
    if (!found)
      r.fault(static_cast<int>(key.source().begin.line),
              "unknown key '" + name + "'" + where + ": remove it or use one of " + joined(known));
    (void)node;
  }
}

bool get_string(Reader& r, const toml::table& table, const char* key, const std::string& where,
                std::string& value) {
  const toml::node* node = table.get(key);
  // An absent key returns false without a fault and leaves `value` as it was, which is how
  // defaults survive. A caller that requires the key must test for its absence itself, since false
  // also stands for a value already reported.
  if (!node) return false;
  if (!node->is_string()) {
    r.fault_at(*node, "'" + std::string(key) + "'" + where + " must be a string in quotes, not " +
                          type_name(*node));
    return false;
  }
  value = node->as_string()->get();
  // `value` has been overwritten by now, even if this check fails, so callers have to go by the
  // return value and not by whether the string is empty.
  if (size_t bad = first_invalid_utf8(value); bad != std::string::npos) {
    r.fault_at(*node, "'" + std::string(key) + "' is not UTF-8: save the manifest as UTF-8");
    return false;
  }
  return true;
}

// An array of strings; false (with a fault) when it is anything else.
bool get_strings(Reader& r, const toml::table& table, const char* key,
                 std::vector<std::string>& values) {
  const toml::node* node = table.get(key);
  if (!node) return false;
  const toml::array* array = node->as_array();
  // An empty array passes and adds nothing. A key that needs a certain number of entries, such as
  // 'highlights', has to count them afterwards.
  bool ok = array != nullptr;
  if (array)
    for (const toml::node& item : *array) ok = ok && item.is_string();
  if (!ok) {
    r.fault_at(*node,
               "'" + std::string(key) + "' must be an array of strings, such as [\"a\", \"b\"]");
    return false;
  }
  // Reached only once every item is known to be a string, so `as_string` cannot give null here and
  // a faulty array leaves `values` untouched.
  for (const toml::node& item : *array) values.push_back(item.as_string()->get());
  return true;
}

// Four integers, left < right and top < bottom, none negative.
bool get_box(Reader& r, const toml::node& node, const std::string& what, Box& box) {
  const toml::array* array = node.as_array();
  bool ok = array && array->size() == 4;
  // The `ok` in the loop condition keeps a null or short array from being indexed. A
  // floating-point value such as 51.0 is not an integer to TOML and is refused.
  for (size_t i = 0; ok && i < 4; i++) ok = (*array)[i].is_integer();
  if (!ok) {
    r.fault_at(
        node,
        what + " must be four integers [left, top, right, bottom], such as [51, 120, 111, 210]");
    return false;
  }
  for (size_t i = 0; i < 4; i++) {
    // The range is tested on the 64-bit value, before it is narrowed to int; a huge number would
    // otherwise wrap into a plausible coordinate. `box` may be partly filled when a later
    // coordinate fails.
    int64_t v = (*array)[i].as_integer()->get();
    if (v < 0 || v > 65535) {
      r.fault_at(
          node,
          what + " has a coordinate outside 0 to 65535: use pixel positions in the background");
      return false;
    }
    box[i] = static_cast<int>(v);
  }
  // Equal edges count as empty: [5, 0, 5, 10] is refused because 5 >= 5, while [51, 120, 111, 210]
  // passes with 51 < 111 and 120 < 210.
  if (box[0] >= box[2] || box[1] >= box[3]) {
    r.fault_at(node, what + " is empty: right must exceed left and bottom must exceed top");
    return false;
  }
  return true;
}

// A file the manifest names must be there and readable; `line` is where it
// is named.
void check_file(Reader& r, int line, const std::string& written, const std::string& what) {
  // There is no return value: callers that need the outcome compare the size of the fault list
  // before and after the call.
  std::string path = r.out.folder + "/" + written;
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    // disk-generate recognises a missing track by this wording, a message that starts with "the
    // track '" and contains "' is missing", and drops it under --tracks-made-later. Changing the
    // text here, or the "the track" that `read_tracks` passes in, means changing that filter too.
    r.fault(line,
            what + " '" + written + "' is missing (" + strerror(errno) +
                "): put it in the folder or correct the path, which is relative to the folder");
    return;
  }
  // `stat` follows symbolic links, so a link to a regular file is accepted; a folder, pipe or
  // device is not.
  if (!S_ISREG(status.st_mode)) {
    r.fault(line, what + " '" + written + "' is not a regular file: name a file");
    return;
  }
  std::ifstream probe(path, std::ios::binary);
  if (!probe) r.fault(line, what + " '" + written + "' cannot be read: check its permissions");
}

// A path in the manifest stays inside the folder, so that the folder can be
// moved and published whole.
bool check_relative(Reader& r, int line, const std::string& written, const std::string& what) {
  bool outside = written.empty() || written[0] == '/';
  std::stringstream parts(written);
  // Only a whole component equal to ".." counts: "..intro/a.ogg" passes, but "a/../b.ogg" is
  // refused although it would end up inside the folder. The test works on the text alone and does
  // not touch the disk.
  for (std::string part; std::getline(parts, part, '/');) outside = outside || part == "..";
  if (outside)
    r.fault(line,
            what + " '" + written +
                "' leads outside the folder: give a path relative to the folder, without '..'");
  return !outside;
}

void read_credits(Reader& r, const toml::node& node) {
  int line = line_of(node);
  const std::string& written = r.out.credits;
  if (!check_relative(r, line, written, "the credits file")) return;
  // `check_file` reports only through the list, so an unchanged size means that the file is there
  // and can be read. Without this stop a missing file would go on to be read as empty credits.
  size_t before = r.faults.size();
  check_file(r, line, written, "the credits file");
  if (r.faults.size() != before) return;
  std::ifstream in(r.out.folder + "/" + written, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string credits = text.str();
  size_t bad = first_invalid_utf8(credits);
  if (bad != std::string::npos) {
    int credits_line = 1;
    for (size_t i = 0; i < bad; i++) credits_line += credits[i] == '\n';
    r.faults.push_back(
        Fault{r.out.folder + "/" + written, credits_line,
              "not UTF-8 (byte " + std::to_string(bad + 1) + "): save the credits as UTF-8"});
    return;
  }
  // Set only after all checks pass; after any fault `credits_text` stays empty.
  r.out.credits_text = credits;
}

// The reader's rule for equal names: '\' and '/' alike, letters a-z in
// either case.
std::string folded(const std::string& name) {
  // The result is only a key for comparing: "Intro.ogg" and "INTRO.ogg" both become "INTRO.OGG".
  // The track keeps its name as written. Bytes outside a-z, including those of accented letters,
  // keep their case.
  std::string f = name;
  for (char& c : f) {
    if (c == '\\' || c == '/') c = '_';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return f;
}

void read_tracks(Reader& r, const toml::table& root) {
  const toml::node* node = root.get("tracks");
  if (!node) {
    r.fault(0, "no tracks: add 1 to 99 [[tracks]] tables, each with a file = \"...\"");
    return;
  }
  const toml::array* array = node->as_array();
  // Tested before the check for tables, so that `tracks = []` is answered with advice to add
  // tracks and not with one about their form.
  if (array && array->empty()) {
    r.fault_at(*node, "no tracks: add 1 to 99 [[tracks]] tables");
    return;
  }
  if (!array || !array->is_array_of_tables()) {
    r.fault_at(*node,
               "'tracks' must be [[tracks]] tables, one a track, each with a file = \"...\"");
    return;
  }
  // Too many tracks is a fault, but the loop below still runs, so the author also learns what is
  // wrong inside the tables.
  if (array->size() > static_cast<size_t>(MAX_TRACKS))
    r.fault_at(*node, std::to_string(array->size()) + " tracks: a disk holds at most " +
                          std::to_string(MAX_TRACKS) + "; make a second disk of the rest");
  // Holds the folded names of the tracks accepted so far. A name enters it only after passing
  // `track_name_problem`, so of two equal names the later one is reported.
  std::set<std::string> seen;
  for (const toml::node& item : *array) {
    const toml::table& table = *item.as_table();
    Track track;
    track.line = line_of(item);
    std::string where = " in the track at line " + std::to_string(track.line);
    check_keys(r, table, {"file", "name", "title", "artist"}, where);
    if (!get_string(r, table, "file", where, track.file)) {
      // `get_string` has already reported a 'file' of the wrong type; only an absent key still
      // needs its own message.
      if (!table.get("file"))
        r.fault(track.line,
                "a track without 'file': add file = \"...\", the track's path in the folder");
      continue;
    }
    const toml::node* file_node = table.get("file");
    int file_line = line_of(*file_node);
    // A fault here does not end the track's turn. The track still joins the list with its path and
    // name, which disk-generate relies on when it drops the faults about tracks that are made
    // later.
    if (check_relative(r, file_line, track.file, "the track"))
      check_file(r, file_line, track.file, "the track");
    track.path = r.out.folder + "/" + track.file;
    // Without a 'name' the last part of the path serves: "music/intro.ogg" becomes "intro.ogg".
    // The default goes through the same checks as a written name, and `name_line` then points at
    // the 'file' line that it came from.
    size_t slash = track.file.find_last_of('/');
    track.name = slash == std::string::npos ? track.file : track.file.substr(slash + 1);
    int name_line = file_line;
    if (const toml::node* name_node = table.get("name")) {
      name_line = line_of(*name_node);
      if (!get_string(r, table, "name", where, track.name)) continue;
    }
    get_string(r, table, "title", where, track.title);
    get_string(r, table, "artist", where, track.artist);
    std::string problem = track_name_problem(track.name);
    if (!problem.empty()) {
      r.fault(name_line, "the track's name '" + track.name + "' " + problem);
      continue;
    }
    // `insert` reports whether the key was new, so looking up and recording are one step.
    if (!seen.insert(folded(track.name)).second) {
      r.fault(name_line, "the name '" + track.name +
                             "' is already taken by an earlier track (names differing only in "
                             "the case of a-z or in '/' and '\\' are the same to the player): "
                             "give this track another name = \"...\"");
      continue;
    }
    r.out.tracks.push_back(track);
  }
}

// A picture the artwork names, read once its file is there; a fault in the
// picture itself names the picture.
bool read_picture(Reader& r, const std::string& written, artwork::Picture& picture) {
  std::string problem = artwork::read_png(r.out.folder + "/" + written, picture);
  if (problem.empty()) return true;
  r.faults.push_back(Fault{r.out.folder + "/" + written, 0, problem});
  return false;
}

// The pictures against the layout, once every key is sound: a fault there
// would only hide the ones that follow from it.
void check_artwork_layout(Reader& r, const toml::table& table, const artwork::Picture& background,
                          const artwork::Picture (&highlights)[artwork::BUTTON_COUNT]) {
  // Needs a table with all four keys, two valid buttons and a valid scroller. `read_artwork`
  // ensures that by calling only when it found no fault; otherwise indexing `art.buttons` or
  // dereferencing `table.get(key)` below could go wrong.
  const Artwork& art = r.out.artwork;
  artwork::Layout layout{};
  for (int i = 0; i < artwork::BUTTON_COUNT; i++) {
    const Box& b = art.buttons[i];
    layout.buttons[i] = {b[0], b[1], b[2], b[3]};
  }
  layout.scroller = {art.scroller[0], art.scroller[1], art.scroller[2], art.scroller[3]};
  for (const artwork::Problem& p : artwork::check(background, highlights, layout)) {
    const char* key = p.key == artwork::Key::HIGHLIGHTS ? "highlights"
                      : p.key == artwork::Key::BUTTONS  ? "buttons"
                                                        : "scroller";
    r.fault_at(*table.get(key), p.message);
  }
}

void read_artwork(Reader& r, const toml::table& root) {
  const toml::node* node = root.get("artwork");
  if (!node) return;
  const toml::table* table = node->as_table();
  if (!table) {
    r.fault_at(*node, "'artwork' must be a table: write [artwork] and its keys below it");
    return;
  }
  // Taken before the first artwork check, so that any fault in this table, even an unknown key,
  // holds back the layout check at the end. Faults from other parts of the manifest do not.
  size_t faults_before = r.faults.size();
  Artwork& art = r.out.artwork;
  art.present = true;
  art.line = line_of(*node);
  check_keys(r, *table, {"background", "highlights", "buttons", "scroller"}, " in [artwork]");
  std::vector<std::string> missing;
  for (const char* key : {"background", "highlights", "buttons", "scroller"})
    if (!table->get(key)) missing.push_back("'" + std::string(key) + "'");
  if (!missing.empty())
    r.fault(art.line, "[artwork] lacks " + joined(missing) +
                          ": artwork needs background, highlights, buttons and scroller");
  artwork::Picture background, highlights[artwork::BUTTON_COUNT];
  // Reaches 3 when the background and both highlights have been read.
  int pictures = 0;  // read without a fault
  if (get_string(r, *table, "background", " in [artwork]", art.background)) {
    int line = line_of(*table->get("background"));
    size_t before = r.faults.size();
    if (check_relative(r, line, art.background, "the background"))
      check_file(r, line, art.background, "the background");
    if (r.faults.size() == before && read_picture(r, art.background, background)) pictures++;
  }
  if (get_strings(r, *table, "highlights", art.highlights)) {
    int line = line_of(*table->get("highlights"));
    if (art.highlights.size() != 2)
      r.fault(line,
              "'highlights' must name two pictures, the lit left eye (previous) and the lit right "
              "eye (next)");
    // Every listed path is checked, even when there are too many, but only the first two are read:
    // `highlights` has a slot per button, and `i < 2` keeps a third picture from being written
    // past them.
    for (size_t i = 0; i < art.highlights.size(); i++) {
      const std::string& h = art.highlights[i];
      size_t before = r.faults.size();
      if (check_relative(r, line, h, "the highlight")) check_file(r, line, h, "the highlight");
      if (r.faults.size() == before && i < 2 && read_picture(r, h, highlights[i])) pictures++;
    }
  }
  if (const toml::node* buttons = table->get("buttons")) {
    const toml::array* array = buttons->as_array();
    if (!array || array->size() != 2) {
      r.fault_at(*buttons,
                 "'buttons' must be two boxes [[left, top, right, bottom], [...]]: the previous "
                 "and the next button");
    } else {
      for (size_t i = 0; i < 2; i++) {
        Box box{};
        if (get_box(r, (*array)[i], "button " + std::to_string(i + 1), box))
          art.buttons.push_back(box);
      }
      // Two boxes overlap when each starts before the other ends, on both axes. Buttons that share
      // an edge are allowed: for [0, 0, 10, 10] and [10, 0, 20, 10] the test 10 < 10 fails. A box
      // with a fault was not added, hence the size test first.
      if (art.buttons.size() == 2 && art.buttons[0][0] < art.buttons[1][2] &&
          art.buttons[1][0] < art.buttons[0][2] && art.buttons[0][1] < art.buttons[1][3] &&
          art.buttons[1][1] < art.buttons[0][3])
        r.fault_at(*buttons, "the two buttons overlap: a press must mean one of them");
    }
  }
  if (const toml::node* scroller = table->get("scroller"))
    get_box(r, *scroller, "'scroller'", art.scroller);
  // No new fault implies that all four keys exist and both boxes were stored, since each failure
  // on the way adds one.
  if (r.faults.size() == faults_before && pictures == 3)
    check_artwork_layout(r, *table, background, highlights);
}

void read_root(Reader& r, const toml::table& root) {
  Manifest& m = r.out;
  check_keys(r, root,
             {"id", "title", "version", "authors", "description", "license", "credits",
              "compression", "solid", "tracks", "artwork"},
             "");
  if (!get_string(r, root, "id", "", m.id)) {
    // A second message is added only if the key is absent; an id that is not a string was reported
    // by `get_string`.
    if (!root.get("id"))
      r.fault(0,
              "no 'id': add id = \"yourdisk\", the lower-case name of the program and its package");
  } else if (std::string problem = id_problem(m.id); !problem.empty()) {
    r.fault_at(*root.get("id"), "the id '" + m.id + "' " + problem);
  }
  if (!get_string(r, root, "title", "", m.title) && !root.get("title"))
    r.fault(0, "no 'title': add title = \"...\", the window's title");
  if (get_string(r, root, "version", "", m.version)) {
    // The emptiness test comes first because `version = ""` is a valid TOML string and must fail
    // here. "1.0~rc1" passes; "v1.0" fails on its first character.
    bool ok = !m.version.empty() && m.version[0] >= '0' && m.version[0] <= '9';
    for (char c : m.version)
      ok = ok && (isalnum(static_cast<unsigned char>(c)) || strchr(".+~-", c));
    if (!ok)
      r.fault_at(*root.get("version"), "the version '" + m.version +
                                           "' must start with a digit and hold only letters, "
                                           "digits and . + ~ -, such as \"1.0\"");
  }
  get_strings(r, root, "authors", m.authors);
  get_string(r, root, "description", "", m.description);
  get_string(r, root, "license", "", m.license);
  if (get_string(r, root, "credits", "", m.credits)) read_credits(r, *root.get("credits"));
  if (get_string(r, root, "compression", "", m.compression)) {
    bool known = false;
    for (const char* c : COMPRESSIONS) known = known || m.compression == c;
    if (!known)
      r.fault_at(*root.get("compression"),
                 "compression '" + m.compression + "' is none of store, fast, normal, best, auto");
  }
  if (const toml::node* solid = root.get("solid")) {
    if (solid->is_boolean())
      m.solid = solid->as_boolean()->get();
    else
      r.fault_at(*solid, std::string("'solid' must be true or false (without quotes), not ") +
                             type_name(*solid));
  }
  // Runs whatever faults came before, so one run reports problems in the top-level keys, the
  // tracks and the artwork together.
  read_tracks(r, root);
  read_artwork(r, root);
}

}  // namespace

std::string fault_text(const Fault& fault) {
  return fault.file + (fault.line > 0 ? ":" + std::to_string(fault.line) : "") + ": " +
         fault.message;
}

// Returns the byte offset at which the first bad sequence starts, or npos if there is none; empty
// text is valid.
size_t first_invalid_utf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    size_t length = c < 0x80             ? 1
                    : (c & 0xE0) == 0xC0 ? 2
                    : (c & 0xF0) == 0xE0 ? 3
                    : (c & 0xF8) == 0xF0 ? 4
                                         : 0;
    // Length 0 is a byte that cannot start a character, such as a stray continuation byte. The
    // second test catches a character cut off by the end of the text and keeps the loop below
    // within bounds.
    if (length == 0 || i + length > n) return i;
    // The shift leaves the payload bits of the first byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4. For E2 82 AC, E2 gives 2, then 2 << 6 | 0x02 is 0x82, and 0x82 << 6 | 0x2C is 0x20AC.
    uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (size_t k = 1; k < length; k++) {
      if ((s[i + k] & 0xC0) != 0x80) return i;
      code = code << 6 | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // `least` is indexed by length and holds the smallest code that needs that many bytes. C0 80
    // decodes to 0, below 0x80, and is refused; F4 90 80 80 decodes to 0x110000 and is too large.
    if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return i;
    i += length;
  }
  return std::string::npos;
}

std::string track_name_problem(const std::string& name) {
  // Returns the end of a sentence that the caller begins with "the track's name '...' ", or an
  // empty string if the name is fine. This test comes first because the later ones look at the
  // first and last characters.
  if (name.empty()) return "is empty: give the track a name = \"...\"";
  if (name.size() > static_cast<size_t>(musicdisk::MAX_TRACK_NAME))
    return "is " + std::to_string(name.size()) + " bytes long; the player takes at most " +
           std::to_string(musicdisk::MAX_TRACK_NAME) + ": give a shorter name = \"...\"";
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F)
      return "holds a control character: give a name = \"...\" without one";
  if (first_invalid_utf8(name) != std::string::npos)
    return "is not UTF-8: save the manifest as UTF-8";
  if (name.find('\\') != std::string::npos)
    return "holds '\\', which the archive takes as a folder separator: use '/' for folders";
  if (name[0] == '/')
    return "is absolute: give a name relative to the archive, without a leading '/'";
  if (name.size() >= 2 && name[1] == ':' && isalpha(static_cast<unsigned char>(name[0])))
    return "starts with a drive letter: drop the 'X:'";
  // `getline` yields an empty part for "a//b" but none after a final '/': "a/" gives just "a".
  // That is why the trailing slash has a test of its own below.
  std::stringstream parts(name);
  for (std::string part; std::getline(parts, part, '/');)
    if (part.empty() || part == "." || part == "..")
      return "has an empty, '.' or '..' folder: give a plain name such as \"intro.ogg\"";
  if (name.back() == '/') return "ends in '/': name a file, not a folder";
  return "";
}

std::string id_problem(const std::string& id) {
  // Debian's rule for package names, which also make good program names.
  bool ok = id.size() >= 2 && ((id[0] >= 'a' && id[0] <= 'z') || (id[0] >= '0' && id[0] <= '9'));
  // Upper-case letters are refused, not converted: "Sunrise" fails on its first character,
  // "sunrise" passes, and "a" fails for being too short.
  for (char c : id)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || strchr("+-.", c));
  if (!ok)
    return "is not a valid package name: use at least two characters of a-z, 0-9, '+', '-' and "
           "'.', starting with a letter or digit, such as \"sunrise\"";
  if (id == "dispack") return "is the archive tool's own name: choose another";
  return "";
}

bool read_manifest(const std::string& folder, Manifest& out, std::vector<Fault>& faults) {
  // `faults` is not cleared, so the result depends only on what this call adds. `out`, in
  // contrast, is reset, and nothing from an earlier manifest remains.
  size_t before = faults.size();
  out = Manifest{};
  // Drops one trailing slash so that joined paths read "demo/disk.toml" for both "demo" and
  // "demo/"; the size test keeps the root folder "/" from becoming empty.
  out.folder =
      folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
  out.manifest_path = out.folder + "/" + MANIFEST_NAME;
  Reader r{out, faults};
  std::ifstream in(out.manifest_path, std::ios::binary);
  if (!in) {
    // Saved at once, because building the message may itself change `errno`.
    int error = errno;
    r.fault(0, std::string("cannot be read (") + strerror(error) +
                   "): a disk folder holds its manifest, disk.toml, beside its tracks");
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  toml::table root;
  try {
    // A syntax error ends the reading with a single fault, as there is no table to check; `out`
    // then holds only the folder and manifest path beside its defaults.
    root = toml::parse(text.str(), out.manifest_path);
  } catch (const toml::parse_error& error) {
    r.fault(static_cast<int>(error.source().begin.line),
            std::string(error.description()) + ": correct the TOML there");
    return false;
  }
  read_root(r, root);
  return faults.size() == before;
}

}  // namespace diskfolder
