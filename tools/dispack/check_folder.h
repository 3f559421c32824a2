// check_folder.h - `dispack check DIR`: a disk folder before it is built.
#ifndef TOOLS_DISPACK_CHECK_FOLDER_H
#define TOOLS_DISPACK_CHECK_FOLDER_H

#include <string>

namespace dispack {

// Checks the manifest, loads every track it lists as the player would and
// prints a table of lengths, loudness (LUFS) and true peaks (dBTP). Exit
// status 0 when every track plays; loudness findings are warnings, which
// `strict` turns into failures. `quiet` hides the progress.
int run_folder_check(const std::string& folder, bool strict, bool quiet);

}  // namespace dispack

#endif
