// startup.cpp - start-up, message loop and shutdown.
#include "musicdisk/startup.h"

#include <cstdio>
#include <cstdlib>

#include "musicdisk/media_controls.h"
#include "playback/playback.h"
#include "musicdisk/player_window.h"
#include "playback/playlist.h"
#include "musicdisk/skin.h"

namespace musicdisk {

static const char NO_AUDIO_TEXT[] = "your soundcard suck!";
static const char NO_WINDOW_TEXT[] = "you suck";

void fatal_error(const char* text, const char* reason) {
  // First, so that the reason is there while the box waits for a click.
  fprintf(stderr, "musicdisk: %s\n", reason);
  MessageBoxA(nullptr, text, nullptr, MB_OK);
  exit(1);
}

// The audio library's reason in words, for the line on standard error.
static void fail_without_audio() {
  char reason[96];
  int code = BASS_ErrorGetCode();
  if (code == BASS_ERROR_DEVICE)
    snprintf(reason, sizeof reason,
             "cannot open the audio output: no sound device could be opened");
  else
    snprintf(reason, sizeof reason, "cannot open the audio output (audio library error %d)", code);
  fatal_error(NO_AUDIO_TEXT, reason);
}

static void run_message_loop() {
  MSG message;
  // A fetch error (-1) ends the loop as the quit message does, rather than
  // dispatching a message that was never filled in.
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

int musicdisk_main() {
  load_skin();
  if (!playback_init(playlist_names, playlist_count)) fail_without_audio();
  if (!create_player_window(skin.background_width, skin.background_height)) {
    // Without a window nothing could ever end the loop: stop here, with the
    // audio output closed properly.
    fputs("musicdisk: cannot create the player window\n", stderr);
    MessageBoxA(nullptr, NO_WINDOW_TEXT, nullptr, MB_OK);
    playback_shutdown();
    return 1;
  }
  media_controls_start(player_window_state().player_window);
  play_track();
  run_message_loop();

  media_controls_stop();
  playback_shutdown();
  DestroyWindow(player_window_state().player_window);
  DeleteDC(skin.background_dc);
  return 0;
}

}  // namespace musicdisk
