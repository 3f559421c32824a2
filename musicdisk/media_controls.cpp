// media_controls.cpp - the media controls on top of the playback functions.
#include "musicdisk/media_controls.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>

#include "playback/playback.h"
#include "playback/playlist.h"

#ifndef MUSICDISK_ICON_FROM_BIN
#error "MUSICDISK_ICON_FROM_BIN must come from the build (the install layout)"
#endif
#ifndef MUSICDISK_APP_ID
#error "MUSICDISK_APP_ID must come from the build"
#endif

namespace musicdisk {

static std::atomic<HWND> window{nullptr};
// Set while a WM_MEDIA_CONTROLS waits in the queue, so that a burst of
// changes (200 presses of a media key) posts one message, not 200.
static std::atomic<bool> posted{false};
static std::string art_url;  // written before the bus's thread starts

static const char PROGRAM_NAME[] = "musicdisk";

// From any thread; never waits for the user-interface thread.
static void wake() {
  HWND target = window.load();
  if (target && !posted.exchange(true)) PostMessageA(target, WM_MEDIA_CONTROLS, 0, 0);
}

// The installed icon beside the installed player, as a file URL; "" in a
// build tree, which has none.
static std::string installed_icon_url() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  std::string icon(path, static_cast<size_t>(length));
  icon = icon.substr(0, icon.rfind('/') + 1) + MUSICDISK_ICON_FROM_BIN;
  char resolved[PATH_MAX];
  struct stat status;
  if (!realpath(icon.c_str(), resolved) || stat(resolved, &status) != 0) return "";
  return std::string("file://") + resolved;
}

static void run(mpris::Command command) {
  switch (command) {
    case mpris::Command::NEXT:
      next_track();
      break;
    case mpris::Command::PREVIOUS:
      previous_track();
      break;
    case mpris::Command::PLAY:
      resume_track();
      break;
    case mpris::Command::PAUSE:
      pause_track();
      break;
    case mpris::Command::PLAY_PAUSE:
      if (play_status() == PLAY_STATUS_PLAYING)
        pause_track();
      else
        resume_track();
      break;
    case mpris::Command::STOP:
      stop_track();
      break;
    case mpris::Command::RAISE:
      SetForegroundWindow(window.load());
      break;
    case mpris::Command::QUIT:
      PostQuitMessage(0);  // as Escape
      break;
  }
}

mpris::State media_controls_state() {
  mpris::State state;
  switch (play_status()) {
    case PLAY_STATUS_PLAYING:
      state.status = mpris::Status::PLAYING;
      break;
    case PLAY_STATUS_PAUSED:
      state.status = mpris::Status::PAUSED;
      break;
    default:
      state.status = mpris::Status::STOPPED;
      break;
  }
  int index = current_track();
  state.track_id = "/io/github/musicdisk/Player/track/" + std::to_string(index);
  if (index >= 0 && index < playlist_count) {
    state.title = playlist_titles[index];
    state.artist = playlist_artists[index];
  }
  state.album = disk_title;
  state.art_url = art_url;
  state.length_us = current_track_length_us();
  return state;
}

void media_controls_start(HWND player_window) {
  art_url = installed_icon_url();
  window.store(player_window);
  set_playback_listener(wake);
  mpris::start(mpris::Identity{PROGRAM_NAME, PROGRAM_NAME, MUSICDISK_APP_ID}, wake);
}

void media_controls_dispatch() {
  posted.store(false);
  mpris::dispatch(mpris::Handler{run, media_controls_state});
}

void media_controls_stop() {
  set_playback_listener(nullptr);
  window.store(nullptr);
  mpris::stop();
}

}  // namespace musicdisk
