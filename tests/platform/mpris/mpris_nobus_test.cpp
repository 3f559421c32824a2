// The MPRIS layer without a session bus: it starts and stops, tells the
// user-interface thread of nothing and runs nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "platform/mpris/mpris.h"

namespace {

std::atomic<int> wakes;
void count_wake() { wakes++; }
std::vector<mpris::Command> ran;
void run(mpris::Command command) { ran.push_back(command); }
mpris::State now() { return mpris::State{mpris::Status::PLAYING, "/t/0", "t", "a", "d", "", -1}; }

// Without a bus nothing happens, and nothing waits for one.
TEST(WithoutABus, StartsAndStopsAndCallsNothing) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  wakes = 0;
  ASSERT_TRUE(mpris::start(mpris::Identity{"mpristest", "Test", "test"}, count_wake));
  mpris::update(now());
  mpris::dispatch(mpris::Handler{run, now});
  mpris::stop();
  EXPECT_EQ(wakes, 0);
  EXPECT_TRUE(ran.empty());
}

}  // namespace
