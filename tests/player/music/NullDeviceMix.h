// Shared by the music tests that hear the show's music player on the null sound device,
// headless: the virtual clock moves the device and the play time together, and the test keeps
// what the device mixed meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "player/music/qxKyvMusicPlayer2.h"
#include "tests/media/audio/AudioTestSupport.h"

namespace kyvtest {

class NullDeviceMix : public ::testing::Test {
 protected:
  void TearDown() override { StopPlayer(); }

  // Stops the player and lets its channels fade out, which needs the clock to move.
  void StopPlayer() {
    if (Player) Player->Stop();
    Player.Reset();
    WaitUntil([&] {
      Clock.Advance(5);
      return win::dsound::NullPlayingCount() == 0;
    });
    win::dsound::StopNullCapture();
  }

  // Moves the clock in small steps, keeping what the device mixed meanwhile.
  bool RunUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    return WaitUntil(
        [&] {
          Clock.Advance(10);
          std::vector<std::int16_t> mixed = win::dsound::TakeNullCapture();
          Mixed.insert(Mixed.end(), mixed.begin(), mixed.end());
          return condition();
        },
        timeoutMs);
  }

  VirtualClock Clock;
  kyv::TRef<kyv::TKyvMusicPlayer> Player;
  // Interleaved left, right.
  std::vector<std::int16_t> Mixed;
};

}  // namespace kyvtest
