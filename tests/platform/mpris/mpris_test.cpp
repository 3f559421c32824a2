// The MPRIS layer on a private session bus (GLib's GTestDBus starts a
// dbus-daemon of its own): calls wait, on the layer's thread, until the
// user-interface thread carries them out; properties come from the player's
// state at that moment; changes are signalled; a second player takes the
// instance name. (Without a bus: mpris_nobus_test.cpp, in a process of its
// own, as GLib keeps a session bus that failed for the rest of the process.)
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/mpris/mpris.h"

namespace {

// The layer builds this name from the identity "mpristest" given to mpris::start, so the two must
// be changed together: the tests look up and call exactly this name.
const char NAME[] = "org.mpris.MediaPlayer2.mpristest";
const char PATH[] = "/org/mpris/MediaPlayer2";
const char PLAYER[] = "org.mpris.MediaPlayer2.Player";

// Atomic because the layer may wake from its own thread while a test polls the count.
std::atomic<int> wakes;
void count_wake() { wakes++; }

// These three have no lock. That holds as long as the layer calls the handler only from inside
// mpris::dispatch, on the test's thread, which ran_on is there to check.
std::vector<mpris::Command> ran;
std::vector<std::thread::id> ran_on;
mpris::State state;

// Only PAUSE alters the state, which gives the signal test a change from Playing to Paused. Every
// other command is just recorded, so even QUIT leaves the layer running.
void run(mpris::Command command) {
  ran.push_back(command);
  ran_on.push_back(std::this_thread::get_id());
  if (command == mpris::Command::PAUSE) state.status = mpris::Status::PAUSED;
}
// Returns a copy taken at the moment of the call, so a test that edits `state` sees the edit in
// the next answer without calling mpris::update.
mpris::State now() { return state; }
const mpris::Handler HANDLER = {run, now};

// The fields are filled by position, so reordering mpris::State would shift them. The empty string
// is the art URL, and the length is in microseconds: 90000000 is 90 seconds.
mpris::State first_track() {
  return mpris::State{mpris::Status::PLAYING,
                      "/test/track/0",
                      "Tin Heart",
                      "musicdisk",
                      "QIB - Spindlewhirl!",
                      "",
                      90000000};
}

// Runs `pending` until it is true, dispatching the kept calls meanwhile as
// the user-interface thread would; false when it does not happen in 10 s.
template <typename Condition>
bool dispatch_until(Condition pending, GMainContext* also = nullptr) {
  // The condition is tested before each dispatch, so one that already holds returns at once and
  // leaves any kept call untouched.
  for (int i = 0; i < 1000; i++) {
    if (pending()) return true;
    mpris::dispatch(HANDLER);
    // Drains the second context without blocking. Callbacks subscribed under it run here, on the
    // calling thread, between dispatches.
    if (also)
      while (g_main_context_iteration(also, FALSE)) {
      }
    g_usleep(10000);
  }
  // One last look, so that something done by the final round still counts.
  return pending();
}

class OnABus : public ::testing::Test {
 protected:
  // One daemon serves the whole suite; each test gets only a client and a layer of its own.
  static inline GTestDBus* bus;
  GDBusConnection* client = nullptr;

  static void SetUpTestSuite() {
    bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    // Also sets DBUS_SESSION_BUS_ADDRESS for this process. mpris::start takes no address, so this
    // has to come before any test starts the layer.
    g_test_dbus_up(bus);
  }
  static void TearDownTestSuite() {
    // Unlike g_test_dbus_down, this does not wait for GLib's shared session connection to be
    // released.
    g_test_dbus_stop(bus);
    g_object_unref(bus);
  }
  void SetUp() override {
    // The recorders are globals and keep the previous test's values, so they are reset before the
    // layer can run again.
    wakes = 0;
    ran.clear();
    ran_on.clear();
    state = first_track();
    // A connection apart from GLib's shared one, so the test is a separate client on the bus. The
    // MESSAGE_BUS_CONNECTION flag makes it register with the daemon, without which it would get no
    // unique name and could not call others.
    client = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(client, nullptr);
  }
  void TearDown() override {
    // Runs after a failed assertion too, so the next test can start the layer afresh.
    mpris::stop();
    g_object_unref(client);
  }
  // Asks the daemon and not the layer, so it is answered without any dispatch and can serve as a
  // condition in dispatch_until. A failed call counts as "no owner".
  bool has_owner(const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(
        client, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // Must be a gboolean, which is as wide as an int: g_variant_get would write past the end of a
    // C++ bool.
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    return owned;
  }
  void start_and_wait_for_the_name() {
    ASSERT_TRUE(
        mpris::start(mpris::Identity{"mpristest", "Test player", "test.desktop.id"}, count_wake));
    // A call sent to the name before it has an owner would fail, so the tests wait here before
    // they make any.
    ASSERT_TRUE(dispatch_until([&] { return has_owner(NAME); }));
  }
  // A call from another client, made on a thread of its own because it
  // waits for the answer; `reply` is null when it failed.
  std::thread call(const char* interface, const char* method, GVariant* parameters,
                   GVariant** reply) {
    *reply = nullptr;
    // A new GVariant is floating, and the call would consume it. Sinking it gives the thread a
    // reference of its own, which it drops after the call.
    if (parameters) g_variant_ref_sink(parameters);
    // Only pointers are copied into the thread, so the caller's `reply` variable must outlive it.
    // The test has to keep dispatching until the answer is there and then join; after 10000 ms the
    // call gives up and `reply` stays null.
    return std::thread([=] {
      *reply =
          g_dbus_connection_call_sync(client, NAME, PATH, interface, method, parameters, nullptr,
                                      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
      if (parameters) g_variant_unref(parameters);
    });
  }
};

TEST_F(OnABus, CallsWaitForDispatchAndRunOnItsThread) {
  start_and_wait_for_the_name();
  GVariant* reply;
  std::thread caller = call(PLAYER, "Next", nullptr, &reply);
  // The call has arrived once the layer wakes the user-interface thread;
  // until that thread dispatches, nothing runs.
  for (int i = 0; i < 1000 && wakes == 0; i++) g_usleep(10000);
  ASSERT_GT(wakes, 0);
  EXPECT_TRUE(ran.empty());
  // The command is recorded inside dispatch, while the answer still has to travel back, so `reply`
  // is read only after the join.
  ASSERT_TRUE(dispatch_until([&] { return !ran.empty(); }));
  caller.join();
  ASSERT_NE(reply, nullptr) << "the call was not answered";
  g_variant_unref(reply);
  EXPECT_EQ(ran, std::vector<mpris::Command>{mpris::Command::NEXT});
  EXPECT_EQ(ran_on, std::vector<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(OnABus, EveryMethodIsItsCommand) {
  start_and_wait_for_the_name();
  struct Case {
    const char* interface;
    const char* method;
    mpris::Command command;
  } cases[] = {
      {"org.mpris.MediaPlayer2", "Raise", mpris::Command::RAISE},
      {"org.mpris.MediaPlayer2", "Quit", mpris::Command::QUIT},
      {PLAYER, "Next", mpris::Command::NEXT},
      {PLAYER, "Previous", mpris::Command::PREVIOUS},
      {PLAYER, "Pause", mpris::Command::PAUSE},
      {PLAYER, "PlayPause", mpris::Command::PLAY_PAUSE},
      {PLAYER, "Stop", mpris::Command::STOP},
      {PLAYER, "Play", mpris::Command::PLAY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Cleared for each row, so the wait below cannot be satisfied by the command of the row
    // before.
    ran.clear();
    GVariant* reply;
    std::thread caller = call(c.interface, c.method, nullptr, &reply);
    ASSERT_TRUE(dispatch_until([&] { return !ran.empty(); }));
    caller.join();
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    EXPECT_EQ(ran, std::vector<mpris::Command>{c.command});
  }
  // Seeking cannot be done (CanSeek is false): answered, no command.
  ran.clear();
  GVariant* reply;
  // The braces make the argument 64 bits wide, as the "x" format reads it from the variable
  // arguments.
  std::thread caller = call(PLAYER, "Seek", g_variant_new("(x)", gint64{1000000}), &reply);
  // No command will show up in `ran`, so the answer itself is what to wait for.
  ASSERT_TRUE(dispatch_until([&] { return reply != nullptr; }));
  caller.join();
  g_variant_unref(reply);
  EXPECT_TRUE(ran.empty());
}

TEST_F(OnABus, PropertiesAreThePlayersStateWhenDispatched) {
  start_and_wait_for_the_name();
  state.title = "Servo Shuffle";  // changed after start: the answer must say so
  GVariant* reply;
  std::thread caller =
      call("org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", PLAYER), &reply);
  ASSERT_TRUE(dispatch_until([&] { return reply != nullptr; }));
  caller.join();
  // The reply is a tuple holding one dictionary; child 0 is that dictionary, with a reference of
  // its own to drop.
  GVariant* all = g_variant_get_child_value(reply, 0);
  GVariantDict dict;
  g_variant_dict_init(&dict, all);
  // The "&s" format lends a pointer into the variant instead of copying, so the variants are
  // released only after the last comparison.
  const char* status = nullptr;
  ASSERT_TRUE(g_variant_dict_lookup(&dict, "PlaybackStatus", "&s", &status));
  EXPECT_STREQ(status, "Playing");
  // Preset to the opposite of what is expected, here and in the loop, so a lookup that wrote
  // nothing could not pass.
  gboolean can = TRUE;
  ASSERT_TRUE(g_variant_dict_lookup(&dict, "CanSeek", "b", &can));
  EXPECT_FALSE(can);
  for (const char* name : {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanControl"}) {
    can = FALSE;
    ASSERT_TRUE(g_variant_dict_lookup(&dict, name, "b", &can)) << name;
    EXPECT_TRUE(can) << name;
  }
  GVariant* metadata = g_variant_dict_lookup_value(&dict, "Metadata", G_VARIANT_TYPE("a{sv}"));
  ASSERT_NE(metadata, nullptr);
  GVariantDict track;
  g_variant_dict_init(&track, metadata);
  const char *title = nullptr, *album = nullptr, *id = nullptr;
  const char** artists = nullptr;
  gint64 length = 0;
  EXPECT_TRUE(g_variant_dict_lookup(&track, "xesam:title", "&s", &title));
  EXPECT_STREQ(title, "Servo Shuffle");
  EXPECT_TRUE(g_variant_dict_lookup(&track, "xesam:album", "&s", &album));
  EXPECT_STREQ(album, "QIB - Spindlewhirl!");
  // The "^a&s" format allocates the array but lends its strings, hence the plain g_free below and
  // not g_strfreev.
  EXPECT_TRUE(g_variant_dict_lookup(&track, "xesam:artist", "^a&s", &artists));
  ASSERT_NE(artists, nullptr);
  EXPECT_STREQ(artists[0], "musicdisk");
  EXPECT_TRUE(g_variant_dict_lookup(&track, "mpris:trackid", "&o", &id));
  EXPECT_STREQ(id, "/test/track/0");
  EXPECT_TRUE(g_variant_dict_lookup(&track, "mpris:length", "x", &length));
  EXPECT_EQ(length, 90000000);
  EXPECT_FALSE(g_variant_dict_contains(&track, "mpris:artUrl")) << "none given";
  g_free(artists);
  g_variant_dict_clear(&track);
  g_variant_unref(metadata);
  g_variant_dict_clear(&dict);
  g_variant_unref(all);
  g_variant_unref(reply);

  // `reply` still points at the released answer, but call() sets it to null before starting its
  // thread, so the next wait is for the new one.
  std::thread root = call("org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.mpris.MediaPlayer2", "DesktopEntry"), &reply);
  ASSERT_TRUE(dispatch_until([&] { return reply != nullptr; }));
  root.join();
  GVariant* value = nullptr;
  // Get wraps its answer in a variant; "(v)" unwraps it and hands over a new reference.
  g_variant_get(reply, "(v)", &value);
  EXPECT_STREQ(g_variant_get_string(value, nullptr), "test.desktop.id");
  g_variant_unref(value);
  g_variant_unref(reply);
}

// Collects everything signalled since it was last reset: names add up, while title and status keep
// the latest value.
struct Signalled {
  std::vector<std::string> changed;  // names of the changed properties, in order
  std::string title;
  std::string status;
};

void on_properties_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                           GVariant* parameters, gpointer user) {
  Signalled* seen = static_cast<Signalled*>(user);
  const char* interface;
  GVariant* changed;
  // "&s" lends the interface name, "@a{sv}" returns a new reference, and the null skips the list
  // of invalidated properties.
  g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, nullptr);
  GVariantIter iter;
  g_variant_iter_init(&iter, changed);
  const char* name;
  GVariant* value;
  // Each round lends the name but gives a new reference to the value, which is dropped at the end
  // of the round.
  while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
    seen->changed.push_back(name);
    if (std::string(name) == "PlaybackStatus") seen->status = g_variant_get_string(value, nullptr);
    if (std::string(name) == "Metadata") {
      GVariantDict track;
      g_variant_dict_init(&track, value);
      // Stays empty when the metadata has no title. It is copied into `seen` before the dictionary
      // that lends it is cleared.
      const char* title = "";
      g_variant_dict_lookup(&track, "xesam:title", "&s", &title);
      seen->title = title;
      g_variant_dict_clear(&track);
    }
    g_variant_unref(value);
  }
  g_variant_unref(changed);
}

TEST_F(OnABus, ChangesAreSignalledOnceEach) {
  GMainContext* listening = g_main_context_new();
  // GLib delivers signals to the context that is the thread's default when subscribing, so this
  // must precede the subscription. dispatch_until then runs the callback on this thread, and
  // `seen` needs no lock.
  g_main_context_push_thread_default(listening);
  Signalled seen;
  // A null sender accepts signals from anyone; PLAYER as first argument keeps only changes to the
  // player interface.
  guint subscription = g_dbus_connection_signal_subscribe(
      client, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", PATH, PLAYER,
      G_DBUS_SIGNAL_FLAGS_NONE, on_properties_changed, &seen, nullptr);
  start_and_wait_for_the_name();
  mpris::update(state);
  // Only what differs from the last update is signalled.
  seen = Signalled{};
  state.title = "Last Transmission";
  state.track_id = "/test/track/5";
  mpris::update(state);
  ASSERT_TRUE(dispatch_until([&] { return !seen.changed.empty(); }, listening));
  // Title and track id both belong to Metadata, so two changed fields give one name, and the
  // unchanged status is not listed.
  EXPECT_EQ(seen.changed, std::vector<std::string>{"Metadata"});
  EXPECT_EQ(seen.title, "Last Transmission");

  seen = Signalled{};
  GVariant* reply;
  std::thread caller = call(PLAYER, "Pause", nullptr, &reply);  // run() pauses
  // No mpris::update follows the pause: carrying out the command in dispatch is enough to signal
  // the new status.
  ASSERT_TRUE(dispatch_until([&] { return !seen.changed.empty(); }, listening));
  caller.join();
  g_variant_unref(reply);
  EXPECT_EQ(seen.changed, std::vector<std::string>{"PlaybackStatus"});
  EXPECT_EQ(seen.status, "Paused");

  // Ends the subscription before its context and `seen`, which the callback writes to, go away.
  g_dbus_connection_signal_unsubscribe(client, subscription);
  g_main_context_pop_thread_default(listening);
  g_main_context_unref(listening);
}

TEST_F(OnABus, ASecondPlayerTakesTheInstanceName) {
  // The client itself plays the first player by owning the name before the layer starts.
  // start_and_wait_for_the_name would be no use here, since the name already has an owner.
  GVariant* taken = g_dbus_connection_call_sync(
      client, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", NAME, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);  // 4: do not queue
  ASSERT_NE(taken, nullptr);
  g_variant_unref(taken);
  ASSERT_TRUE(mpris::start(mpris::Identity{"mpristest", "Test", "test"}, count_wake));
  // With process id 4242 this is org.mpris.MediaPlayer2.mpristest.instance4242.
  std::string instance = std::string(NAME) + ".instance" + std::to_string(getpid());
  EXPECT_TRUE(dispatch_until([&] { return has_owner(instance); }));
}

}  // namespace
