// disk_folder.h - which folder's disk the player plays, decided before
// anything else runs.
//
// The player reads its tracks relative to the working directory. Started
// where there is neither a track archive nor a data folder (a terminal in
// the home folder, say), an installed player moves to the disk it was
// installed with, <prefix>/share/musicdisk beside its <prefix>/bin; found
// from its own executable, so the installed tree may live under any prefix.
#ifndef MUSICDISK_DISK_FOLDER_H
#define MUSICDISK_DISK_FOLDER_H

namespace musicdisk {

// Changes to the installed disk folder when the working directory holds
// neither the archive nor the data folder and that folder exists; otherwise
// leaves the working directory alone. Silent either way.
void enter_disk_folder();

// When the track archive cannot be opened, says so in one line on standard
// error, with the folder and the system's reason; the player then goes on
// with the data folder alone.
void report_unopenable_archive();

}  // namespace musicdisk

#endif
