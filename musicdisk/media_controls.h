// media_controls.h - the player in the desktop's media controls (MPRIS 2 on
// the session bus: media keys, the desktop's player applet, playerctl): next,
// previous, play, pause, stop, raise and quit, and what plays.
//
// Everything the bus asks is carried out on the user-interface thread: the
// bus's thread and the audio library's sync thread only post
// WM_MEDIA_CONTROLS to the player window, and the window procedure calls
// media_controls_dispatch. A track change or a pause made anywhere (an eye, a
// track's end, the bus) reaches the bus the same way.
#ifndef MUSICDISK_MEDIA_CONTROLS_H
#define MUSICDISK_MEDIA_CONTROLS_H

#include "platform/mpris/mpris.h"
#include "platform/win32/win32.h"

namespace musicdisk {

constexpr UINT WM_MEDIA_CONTROLS = WM_APP + 1;

// Goes on the bus for `window`; returns at once whatever the bus does, and
// without a bus the player simply has no media controls.
void media_controls_start(HWND window);
// On WM_MEDIA_CONTROLS: carries out what the bus asked and tells it what
// changed.
void media_controls_dispatch();
// Leaves the bus; nothing is posted to the window afterwards.
void media_controls_stop();

// What the bus is shown now: the current track from the playlist's titles,
// artists and disk title, and the play status.
mpris::State media_controls_state();

}  // namespace musicdisk

#endif
