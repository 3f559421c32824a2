// shell_fixture.h - the player shell on fresh doubles of all three layers.
#ifndef TESTS_MUSICDISK_DOUBLES_SHELL_FIXTURE_H
#define TESTS_MUSICDISK_DOUBLES_SHELL_FIXTURE_H

#include <gtest/gtest.h>

#include "doubles/fake_bass.h"
#include "doubles/fake_rar.h"
#include "doubles/fake_win32.h"
#include "playback/playback.h"
#include "musicdisk/player_testing.h"
#include "playback/playback_testing.h"
#include "musicdisk/player_window.h"
#include "musicdisk/skin.h"
#include "musicdisk/startup.h"

// Gives each test the player shell in a known state: the three fakes, playback, the window state
// and the skin are all reset before the body runs. Afterwards playback is shut down before its
// state is reset. A derived SetUp must call this one first.
class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_win32::reset();
    fake_bass::reset();
    fake_rar::reset();
    musicdisk::playback_reset();
    musicdisk::player_window_reset();
    musicdisk::skin = musicdisk::Skin{};
  }
  void TearDown() override {
    musicdisk::playback_shutdown();
    musicdisk::playback_reset();
  }
};

#endif
