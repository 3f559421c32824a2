// fake_mpris.cpp - see fake_mpris.h.
#include "fake_mpris.h"

#include <deque>
#include <mutex>

namespace fake_mpris {

// Plays the media-control layer without a bus. A command given to arrive is queued and the
// registered wake function is called on that same thread. Later dispatch drains the queue on its
// caller's thread, noting each command and thread id, then hands the handler's current state to
// update. The lock guards the queue and the two records, which several threads may touch.
static std::mutex lock;
static bool is_started;
static mpris::Identity who;
static void (*wake)();
static std::deque<mpris::Command> kept;
static std::vector<mpris::Command> done;
static std::vector<std::thread::id> threads;
static mpris::State last;
static int update_count;

void reset() {
  std::lock_guard<std::mutex> hold(lock);
  is_started = false;
  who = mpris::Identity{};
  wake = nullptr;
  kept.clear();
  done.clear();
  threads.clear();
  last = mpris::State{};
  update_count = 0;
}

bool started() { return is_started; }
const mpris::Identity& identity() { return who; }

void arrive(mpris::Command command) {
  void (*tell)();
  {
    std::lock_guard<std::mutex> hold(lock);
    kept.push_back(command);
    tell = wake;
  }
  // Called after the lock is released: the mutex is not recursive, so a wake that went straight
  // into dispatch would deadlock.
  if (tell) tell();
}

std::vector<mpris::Command> carried_out() {
  std::lock_guard<std::mutex> hold(lock);
  return done;
}

std::vector<std::thread::id> carrying_threads() {
  std::lock_guard<std::mutex> hold(lock);
  return threads;
}

const mpris::State& told() { return last; }
int updates() { return update_count; }

}  // namespace fake_mpris

namespace mpris {

using namespace fake_mpris;

bool start(const Identity& identity, void (*wake_ui)()) {
  std::lock_guard<std::mutex> hold(lock);
  is_started = true;
  who = identity;
  wake = wake_ui;
  return true;
}

void dispatch(const Handler& handler) {
  for (;;) {
    Command command;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (kept.empty()) break;
      command = kept.front();
      kept.pop_front();
      done.push_back(command);
      threads.push_back(std::this_thread::get_id());
    }
    handler.run(command);
  }
  // Runs even when no command was queued, so each dispatch raises the update count by one.
  update(handler.now());
}

void update(const State& state) {
  last = state;
  update_count++;
}

void stop() {
  std::lock_guard<std::mutex> hold(lock);
  is_started = false;
  wake = nullptr;
}

}  // namespace mpris
