// support.h - helpers shared by the audio layer's tests: driver choice,
// rendering through the mixer, and a recorder for end syncs.
#ifndef TESTS_PLATFORM_AUDIO_SUPPORT_H
#define TESTS_PLATFORM_AUDIO_SUPPORT_H

#include "platform/audio/bass.h"
#include "platform/audio/bass_testing.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace support {

// Picks SDL's audio driver for the next BASS_Init; the environment variable
// wins over any hint.
inline void use_driver(const char* name) { setenv("SDL_AUDIODRIVER", name, 1); }

// Mixes `frames` frames in chunks of `chunk`, as a device with that buffer would.
inline std::vector<int16_t> render(int frames, int chunk = 1024) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
  for (int at = 0; at < frames; at += chunk)
    bass_testing::render(out.data() + static_cast<size_t>(at) * 2,
                         frames - at < chunk ? frames - at : chunk);
  return out;
}

inline int peak(const std::vector<int16_t>& samples) {
  int p = 0;
  for (int16_t s : samples) p = std::max(p, std::abs(static_cast<int>(s)));
  return p;
}

struct EndCall {
  HSYNC sync;
  DWORD channel;
  DWORD data;
  DWORD user;
  std::thread::id thread;
  std::string thread_name;
};

inline std::mutex ends_lock;
inline std::condition_variable ends_changed;
inline std::vector<EndCall> end_calls;

inline void reset_ends() {
  std::lock_guard<std::mutex> lock(ends_lock);
  end_calls.clear();
}

inline void record_end(HSYNC sync, DWORD channel, DWORD data, DWORD user) {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::lock_guard<std::mutex> lock(ends_lock);
  end_calls.push_back(EndCall{sync, channel, data, user, std::this_thread::get_id(), name});
  ends_changed.notify_all();
}

inline std::vector<EndCall> ends() {
  std::lock_guard<std::mutex> lock(ends_lock);
  return end_calls;
}

// Waits until at least `count` end calls were recorded; false after `seconds`.
inline bool wait_for_ends(size_t count, double seconds = 10.0) {
  std::unique_lock<std::mutex> lock(ends_lock);
  return ends_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                               [&] { return end_calls.size() >= count; });
}

}  // namespace support

#endif
