// mpris_gdbus.cpp - MPRIS 2 on GDBus.
//
// The layer's thread runs a GLib main loop of its own context: it reaches the
// session bus asynchronously, exports the object and owns the name there, and
// GDBus delivers every call to it. Properties are declared without getter or
// setter, so GDBus hands Get, GetAll and Set over as calls too; each call is
// kept as it is and answered later by the user-interface thread in
// dispatch(). Answers and signals are sent from that thread, which GDBus
// allows: they are queued for GDBus's own writer and never wait for the bus.
#include "platform/mpris/mpris.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace mpris {

namespace {

const char OBJECT_PATH[] = "/org/mpris/MediaPlayer2";
const char ROOT_INTERFACE[] = "org.mpris.MediaPlayer2";
const char PLAYER_INTERFACE[] = "org.mpris.MediaPlayer2.Player";
const char PROPERTIES_INTERFACE[] = "org.freedesktop.DBus.Properties";
const char BUS_NAME_PREFIX[] = "org.mpris.MediaPlayer2.";

const char INTROSPECTION[] = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

const char* const ROOT_PROPERTIES[] = {"CanQuit",           "CanRaise",     "HasTrackList",
                                       "Identity",          "DesktopEntry", "SupportedUriSchemes",
                                       "SupportedMimeTypes"};
const char* const PLAYER_PROPERTIES[] = {
    "PlaybackStatus", "Rate",        "Metadata",  "Volume",        "Position",
    "MinimumRate",    "MaximumRate", "CanGoNext", "CanGoPrevious", "CanPlay",
    "CanPause",       "CanSeek",     "CanControl"};

// Set once by start(), read by both threads afterwards.
Identity identity;
void (*wake)();

// The layer's thread and its loop.
GMainContext* context;
GMainLoop* loop;
GCancellable* cancellable;
// Never destroyed while it runs: a process that ends through exit() without
// stop() (an X server that went away) must not be aborted by its destructor.
std::thread* service;
GDBusNodeInfo* introspection;

// Shared between the two threads.
std::mutex shared_lock;
std::deque<GDBusMethodInvocation*> kept;  // calls not yet carried out
GDBusConnection* connection;              // once the bus is reached
bool stopping;

// The layer's thread only.
guint owner;
std::vector<guint> registrations;
bool tried_instance_name;

// The user-interface thread only.
State told;
bool told_any;

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

const char* status_name(Status status) {
  switch (status) {
    case Status::PLAYING:
      return "Playing";
    case Status::PAUSED:
      return "Paused";
    default:
      return "Stopped";
  }
}

GVariant* metadata(const State& state) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (g_variant_is_object_path(state.track_id.c_str()))
    g_variant_builder_add(&b, "{sv}", "mpris:trackid",
                          g_variant_new_object_path(state.track_id.c_str()));
  if (!state.title.empty())
    g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(state.title.c_str()));
  if (!state.artist.empty()) {
    const char* artists[] = {state.artist.c_str(), nullptr};
    g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_new_strv(artists, -1));
  }
  if (!state.album.empty())
    g_variant_builder_add(&b, "{sv}", "xesam:album", g_variant_new_string(state.album.c_str()));
  if (state.length_us >= 0)
    g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(state.length_us));
  if (!state.art_url.empty())
    g_variant_builder_add(&b, "{sv}", "mpris:artUrl", g_variant_new_string(state.art_url.c_str()));
  return g_variant_builder_end(&b);
}

// A floating value, or null for a property the interface does not have.
GVariant* property(const char* interface, const char* name, const State& now) {
  if (is(interface, ROOT_INTERFACE)) {
    if (is(name, "CanQuit") || is(name, "CanRaise")) return g_variant_new_boolean(TRUE);
    if (is(name, "HasTrackList")) return g_variant_new_boolean(FALSE);
    if (is(name, "Identity")) return g_variant_new_string(identity.identity.c_str());
    if (is(name, "DesktopEntry")) return g_variant_new_string(identity.desktop_entry.c_str());
    if (is(name, "SupportedUriSchemes") || is(name, "SupportedMimeTypes"))
      return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }
  if (!is(interface, PLAYER_INTERFACE)) return nullptr;
  if (is(name, "PlaybackStatus")) return g_variant_new_string(status_name(now.status));
  if (is(name, "Metadata")) return metadata(now);
  // One speed, the audio layer's own volume, and no position to seek in.
  if (is(name, "Rate") || is(name, "MinimumRate") || is(name, "MaximumRate") || is(name, "Volume"))
    return g_variant_new_double(1.0);
  if (is(name, "Position")) return g_variant_new_int64(0);
  if (is(name, "CanSeek")) return g_variant_new_boolean(FALSE);
  if (is(name, "CanGoNext") || is(name, "CanGoPrevious") || is(name, "CanPlay") ||
      is(name, "CanPause") || is(name, "CanControl"))
    return g_variant_new_boolean(TRUE);
  return nullptr;
}

void answer_properties(GDBusMethodInvocation* call, const char* method, GVariant* parameters,
                       const Handler& handler) {
  if (is(method, "Get")) {
    const char *interface, *name;
    g_variant_get(parameters, "(&s&s)", &interface, &name);
    GVariant* value = property(interface, name, handler.now());
    if (!value) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownProperty",
                                                 "No such property");
      return;
    }
    g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
    return;
  }
  if (is(method, "GetAll")) {
    const char* interface;
    g_variant_get(parameters, "(&s)", &interface);
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
    bool root = is(interface, ROOT_INTERFACE);
    if (root || is(interface, PLAYER_INTERFACE)) {
      State now = handler.now();  // one reading for the whole answer
      if (root) {
        for (const char* name : ROOT_PROPERTIES)
          g_variant_builder_add(&all, "{sv}", name, property(interface, name, now));
      } else {
        for (const char* name : PLAYER_PROPERTIES)
          g_variant_builder_add(&all, "{sv}", name, property(interface, name, now));
      }
    }
    g_dbus_method_invocation_return_value(call, g_variant_new("(a{sv})", &all));
    return;
  }
  // Set: rate and volume stay as they are.
  g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.NotSupported",
                                             "This player's rate and volume are fixed");
}

bool command_of(const char* interface, const char* method, Command* command) {
  struct Entry {
    const char* interface;
    const char* method;
    Command command;
  };
  static const Entry table[] = {
      {ROOT_INTERFACE, "Raise", Command::RAISE},
      {ROOT_INTERFACE, "Quit", Command::QUIT},
      {PLAYER_INTERFACE, "Next", Command::NEXT},
      {PLAYER_INTERFACE, "Previous", Command::PREVIOUS},
      {PLAYER_INTERFACE, "Pause", Command::PAUSE},
      {PLAYER_INTERFACE, "PlayPause", Command::PLAY_PAUSE},
      {PLAYER_INTERFACE, "Stop", Command::STOP},
      {PLAYER_INTERFACE, "Play", Command::PLAY},
  };
  for (const Entry& e : table) {
    if (is(e.interface, interface) && is(e.method, method)) {
      *command = e.command;
      return true;
    }
  }
  return false;
}

// Carries out one kept call on the user-interface thread; the answer takes
// the call's reference.
void carry_out(GDBusMethodInvocation* call, const Handler& handler) {
  const char* interface = g_dbus_method_invocation_get_interface_name(call);
  const char* method = g_dbus_method_invocation_get_method_name(call);
  GVariant* parameters = g_dbus_method_invocation_get_parameters(call);
  if (is(interface, PROPERTIES_INTERFACE)) {
    answer_properties(call, method, parameters, handler);
    return;
  }
  Command command;
  if (command_of(interface, method, &command)) {
    // Answered first: Quit ends the process soon after, and the caller
    // should hear that it was done.
    g_dbus_method_invocation_return_value(call, nullptr);
    handler.run(command);
    return;
  }
  if (is(method, "OpenUri")) {
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.NotSupported",
                                               "This player plays its own disk only");
    return;
  }
  // Seek and SetPosition: CanSeek is false, so they have no effect.
  g_dbus_method_invocation_return_value(call, nullptr);
}

// --- The layer's thread ---

void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                    GDBusMethodInvocation* call, gpointer) {
  {
    std::lock_guard<std::mutex> hold(shared_lock);
    if (stopping) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed",
                                                 "The player is closing");
      return;
    }
    kept.push_back(call);
  }
  wake();
}

const GDBusInterfaceVTable VTABLE = {on_method_call, nullptr, nullptr, {nullptr}};

void own_name(GDBusConnection* bus, const std::string& name);

void on_name_lost(GDBusConnection* bus, const char*, gpointer) {
  // Taken by another player already: MPRIS's name for a second instance.
  if (!bus || tried_instance_name) return;
  tried_instance_name = true;
  g_bus_unown_name(owner);
  owner = 0;
  own_name(bus, BUS_NAME_PREFIX + identity.name + ".instance" + std::to_string(getpid()));
}

void own_name(GDBusConnection* bus, const std::string& name) {
  owner = g_bus_own_name_on_connection(bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                       nullptr, on_name_lost, nullptr, nullptr);
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) return;  // no session bus: the player plays on without one
  // A bus that goes away must not take the player with it.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  for (GDBusInterfaceInfo** i = introspection->interfaces; *i; i++) {
    guint id =
        g_dbus_connection_register_object(bus, OBJECT_PATH, *i, &VTABLE, nullptr, nullptr, nullptr);
    if (id) registrations.push_back(id);
  }
  {
    std::lock_guard<std::mutex> hold(shared_lock);
    connection = bus;
  }
  own_name(bus, BUS_NAME_PREFIX + identity.name);
}

// GObject's type system and GDBus start here, not on the user-interface
// thread, which then has only the window's first frame to make.
void run_service() {
  g_main_context_push_thread_default(context);
  introspection = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
  cancellable = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, cancellable, on_bus, nullptr);
  g_main_loop_run(loop);
  g_main_context_pop_thread_default(context);
}

// How long the end waits for the last answers (Quit's among them) to leave.
constexpr guint LAST_ANSWERS_MS = 250;

gboolean quit_loop(gpointer) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

void on_flushed(GObject*, GAsyncResult*, gpointer) { g_main_loop_quit(loop); }

// On the layer's thread: gives up the name, then lets the queued answers go
// out, but waits for a slow bus no longer than LAST_ANSWERS_MS.
gboolean leave_bus(gpointer) {
  g_cancellable_cancel(cancellable);
  GDBusConnection* bus;
  {
    std::lock_guard<std::mutex> hold(shared_lock);
    bus = connection;
  }
  // A bus that has gone has taken the name with it. The object goes too:
  // the connection is the process's shared one and outlives this thread.
  if (owner && bus && !g_dbus_connection_is_closed(bus)) g_bus_unown_name(owner);
  owner = 0;
  for (guint id : registrations)
    if (bus) g_dbus_connection_unregister_object(bus, id);
  registrations.clear();
  if (!bus || g_dbus_connection_is_closed(bus)) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  g_dbus_connection_flush(bus, nullptr, on_flushed, nullptr);
  GSource* timeout = g_timeout_source_new(LAST_ANSWERS_MS);
  g_source_set_callback(timeout, quit_loop, nullptr, nullptr);
  g_source_attach(timeout, context);
  g_source_unref(timeout);
  return G_SOURCE_REMOVE;
}

void emit_changes(GDBusConnection* bus, const State& state, bool status, bool track) {
  GVariantBuilder changed, invalidated;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_init(&invalidated, G_VARIANT_TYPE("as"));
  if (status)
    g_variant_builder_add(&changed, "{sv}", "PlaybackStatus",
                          g_variant_new_string(status_name(state.status)));
  if (track) g_variant_builder_add(&changed, "{sv}", "Metadata", metadata(state));
  g_dbus_connection_emit_signal(
      bus, nullptr, OBJECT_PATH, PROPERTIES_INTERFACE, "PropertiesChanged",
      g_variant_new("(sa{sv}as)", PLAYER_INTERFACE, &changed, &invalidated), nullptr);
}

}  // namespace

bool start(const Identity& who, void (*wake_ui)()) {
  if (service) return true;
  identity = who;
  wake = wake_ui;
  context = g_main_context_new();
  loop = g_main_loop_new(context, FALSE);
  stopping = false;
  try {
    service = new std::thread(run_service);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void dispatch(const Handler& handler) {
  for (;;) {
    GDBusMethodInvocation* call;
    {
      std::lock_guard<std::mutex> hold(shared_lock);
      if (kept.empty()) break;
      call = kept.front();
      kept.pop_front();
    }
    carry_out(call, handler);
  }
  update(handler.now());
}

void update(const State& state) {
  bool status = !told_any || state.status != told.status;
  bool track = !told_any || state.track_id != told.track_id || state.title != told.title ||
               state.artist != told.artist || state.album != told.album ||
               state.art_url != told.art_url || state.length_us != told.length_us;
  told = state;
  told_any = true;
  if (!status && !track) return;
  GDBusConnection* bus = nullptr;
  {
    std::lock_guard<std::mutex> hold(shared_lock);
    if (connection) bus = G_DBUS_CONNECTION(g_object_ref(connection));
  }
  if (!bus) return;
  emit_changes(bus, state, status, track);
  g_object_unref(bus);
}

void stop() {
  if (!service) return;
  std::deque<GDBusMethodInvocation*> left;
  {
    std::lock_guard<std::mutex> hold(shared_lock);
    stopping = true;
    left.swap(kept);
  }
  for (GDBusMethodInvocation* call : left)
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed",
                                               "The player is closing");
  g_main_context_invoke(context, leave_bus, nullptr);
  service->join();
  delete service;
  service = nullptr;
  {
    std::lock_guard<std::mutex> hold(shared_lock);
    if (connection) g_object_unref(connection);
    connection = nullptr;
  }
  g_main_loop_unref(loop);
  g_main_context_unref(context);
  g_object_unref(cancellable);
  g_dbus_node_info_unref(introspection);
  cancellable = nullptr;
  introspection = nullptr;
  tried_instance_name = false;
  told_any = false;
}

}  // namespace mpris
