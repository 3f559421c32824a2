// fake_rar.cpp - see fake_rar.h.
#include "fake_rar.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "rar/reader/member_extraction.h"

namespace fake_rar {

// Answers archive requests from a map of member names to bytes and logs each one. One mutex guards
// the map, the log and the hold flags, and a condition variable parks a request inside the reader.
// The order for that is hold_next_request, a request on another thread, wait_until_held, then
// release.
static std::mutex lock;
static std::condition_variable changed;
static std::map<std::string, std::string> members;
static std::vector<std::string> log;
static bool hold_armed, held, released;
static rar::Reason last = rar::Reason::NONE;

void reset() {
  std::lock_guard<std::mutex> hold(lock);
  members.clear();
  log.clear();
  hold_armed = held = released = false;
}

void put(const std::string& name, const std::string& bytes) {
  std::lock_guard<std::mutex> hold(lock);
  members[name] = bytes;
}

std::vector<std::string> requests() {
  std::lock_guard<std::mutex> hold(lock);
  return log;
}

void hold_next_request() {
  std::lock_guard<std::mutex> hold(lock);
  hold_armed = true;
  held = released = false;
}

void wait_until_held() {
  std::unique_lock<std::mutex> hold(lock);
  changed.wait(hold, [] { return held; });
}

void release() {
  std::lock_guard<std::mutex> hold(lock);
  released = true;
  changed.notify_all();
}

}  // namespace fake_rar

using namespace fake_rar;

rar::Reason rar::last_reason() { return last; }
const char* rar::reason_text(rar::Reason why) {
  return why == rar::Reason::NOT_FOUND ? "not in the archive" : "some other reason";
}

int rar::rar_get_member(uint8_t** bytes_out, uint32_t* count_out, const char* member_name,
                        const char* archive_path, const char* password) {
  std::unique_lock<std::mutex> hold(lock);
  log.push_back(std::string(member_name) + "|" + archive_path + "|" + (password ? password : ""));
  if (hold_armed) {
    // Disarmed at once, so later requests pass straight through.
    hold_armed = false;
    held = true;
    changed.notify_all();
    // Waiting gives up the mutex, so the test can still call requests() and release() meanwhile.
    changed.wait(hold, [] { return released; });
  }
  *bytes_out = nullptr;
  *count_out = 0;
  auto it = members.find(member_name);
  last = it == members.end() ? rar::Reason::NOT_FOUND : rar::Reason::NONE;
  if (it == members.end()) return 0;
  const std::string& bytes = it->second;
  *bytes_out = static_cast<uint8_t*>(malloc(bytes.size() ? bytes.size() : 1));
  // The block has at least one byte, so an empty member still gives a non-null pointer. It comes
  // from malloc and is not kept here; freeing it is up to the caller.
  memcpy(*bytes_out, bytes.data(), bytes.size());
  *count_out = static_cast<uint32_t>(bytes.size());
  return 1;
}
