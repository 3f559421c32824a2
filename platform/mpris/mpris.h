// mpris.h - the player on the desktop's session bus, as MPRIS 2 describes a
// media player (org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player), on
// GLib's GDBus.
//
// Threads: the bus is reached, the name owned and every call received on a
// thread of this layer, which never touches the player. A call that arrives
// is kept and `wake` is called on that thread, which must return at once (it
// posts a message to the user-interface thread); the user-interface thread
// then carries out every kept call with `dispatch`, property reads included.
// Nothing here waits for the bus: a slow bus delays only the answers, and
// without a bus (or when the name cannot be had) nothing happens at all.
#ifndef PLATFORM_MPRIS_MPRIS_H
#define PLATFORM_MPRIS_MPRIS_H

#include <cstdint>
#include <string>

namespace mpris {

enum class Command { RAISE, QUIT, NEXT, PREVIOUS, PAUSE, PLAY_PAUSE, STOP, PLAY };

enum class Status { PLAYING, PAUSED, STOPPED };

// What the desktop shows. Empty strings are left out of the metadata.
struct State {
  Status status;
  std::string track_id;  // a D-Bus object path naming the track
  std::string title, artist, album;
  std::string art_url;  // a file:// URL, or empty
  int64_t length_us;    // -1 when unknown
};

struct Identity {
  std::string name;           // the bus name is org.mpris.MediaPlayer2.<name>
  std::string identity;       // "Identity": the player's name as people read it
  std::string desktop_entry;  // "DesktopEntry": the launcher's id without .desktop
};

// What the user-interface thread does with the kept calls.
struct Handler {
  void (*run)(Command command);
  State (*now)();  // the player's state as it stands
};

// Starts the layer's thread; returns at once. False when the thread cannot
// be made. When the name is taken (a second player), the layer owns
// org.mpris.MediaPlayer2.<name>.instance<pid> instead, as MPRIS asks.
bool start(const Identity& identity, void (*wake)());

// On the user-interface thread: carries out every kept call in arrival
// order, then tells the bus what has changed (as `update`).
void dispatch(const Handler& handler);

// On the user-interface thread: emits PropertiesChanged for what differs
// from the state the bus was last told of. Never waits for the bus.
void update(const State& state);

// Leaves the bus and ends the layer's thread; calls still kept are
// answered with an error. Waits at most for the thread to notice.
void stop();

}  // namespace mpris

#endif
