// startup.h - the program's entry and end: the playlist, the skin (skin.h),
// playback, the player window and the message loop, and the fatal error that
// ends a failed start-up.
#ifndef MUSICDISK_STARTUP_H
#define MUSICDISK_STARTUP_H

namespace musicdisk {

// The whole program: returns 0 after Escape or a close request, 1 when the
// window cannot be created. Fatal start-up failures end the process inside.
int musicdisk_main();

// Says `reason` in one plain line on standard error ("musicdisk: REASON"),
// shows `text` in a message box, then exits with code 1 through exit(), so
// atexit handlers and static destructors still run. Releases nothing first.
// A termination signal takes the box down and ends the process the same way.
[[noreturn]] void fatal_error(const char* text, const char* reason);

}  // namespace musicdisk

#endif
