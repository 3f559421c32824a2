// main.cpp - the musicdisk executable. Beyond --help and --version it takes
// no arguments and reads no environment: everything it needs is built in, in
// its resources or in the disk's folder.
#include "musicdisk/command_line.h"
#include "musicdisk/disk_folder.h"
#include "musicdisk/startup.h"
#include "platform/win32/win32.h"

int main(int argc, char** argv) {
  int answered = musicdisk::handle_command_line(argc, argv);
  if (answered != musicdisk::run_player) return answered;
  // Before anything starts the audio or the display: from here on SIGTERM
  // and SIGINT end the player as a close request would, at any moment.
  HandleTerminationSignals();
  musicdisk::enter_disk_folder();
  musicdisk::report_unopenable_archive();
  return musicdisk::musicdisk_main();
}
