#include "rar/reader/decrypt_ahead.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "rar/format/rar20_cipher.h"
#include "rar/reader/reader_testing.h"

namespace rar {
inline namespace reader {

static_assert(AHEAD_PART % RAR20_BLOCK_SIZE == 0, "parts start on cipher blocks");
static_assert(AHEAD_CHUNK % AHEAD_PART == 0, "a chunk is whole parts");
static_assert(AHEAD_MIN_PACKED > AHEAD_CHUNK, "a worker has more than one chunk to read");

constexpr uint32_t PARTS_PER_CHUNK = AHEAD_CHUNK / AHEAD_PART;

// Chunk c of the member is in slot c % AHEAD_CHUNKS. The worker fills a slot
// only while fewer than AHEAD_CHUNKS chunks wait, so it never writes one the
// taker still reads.
struct Slot {
  uint8_t bytes[AHEAD_CHUNK];
  uint32_t size;                        // bytes read into it
  uint32_t starts[PARTS_PER_CHUNK][4];  // the key words each part starts with
  uint32_t parts_done;                  // under `lock`
};
static Slot ring[AHEAD_CHUNKS];

static struct {
  std::thread worker;
  bool running;  // the calling thread's own note that a worker is started

  // The worker's alone while it runs.
  ArchiveInput* input;
  uint32_t unread;  // packed bytes not read yet

  // The taker's alone.
  uint32_t offset;  // where it is in the chunk it takes from

  // Shared, under `lock`. Parts are numbered across chunks (chunk c's part p
  // is c * PARTS_PER_CHUNK + p) and claimed in that order by either thread.
  std::mutex lock;
  std::condition_variable changed;
  uint32_t filled;     // chunks read and keyed
  uint32_t taken;      // chunks the taker is done with
  uint32_t next_part;  // the first part nobody has claimed
  bool finished;       // the worker has read its last chunk
  bool stopping;       // the taker wants no more
} ahead;

// Reads the next chunk into `slot` and runs the key chain through it,
// noting where each part starts: the chain is four look-ups a block, the
// rounds that either thread then runs on a part some hundreds.
static uint32_t read_and_key(Slot& slot) {
  uint32_t want = ahead.unread < AHEAD_CHUNK ? ahead.unread : AHEAD_CHUNK;
  slot.size = input_read(*ahead.input, slot.bytes, want);
  for (uint32_t p = 0; p < PARTS_PER_CHUNK; p++) {
    rar20_key_words(slot.starts[p]);
    uint32_t begin = p * AHEAD_PART;
    if (begin < slot.size)
      rar20_pass_blocks(slot.bytes + begin,
                        slot.size - begin < AHEAD_PART ? slot.size - begin : AHEAD_PART);
  }
  ahead.unread -= slot.size;
  return want;
}

// Decrypts one claimed part (nothing where the chunk ends before it) and
// counts it done.
static void decrypt_part(uint32_t part) {
  Slot& slot = ring[(part / PARTS_PER_CHUNK) % AHEAD_CHUNKS];
  uint32_t p = part % PARTS_PER_CHUNK;
  uint32_t begin = p * AHEAD_PART;
  if (begin < slot.size)
    rar20_decrypt_blocks_from(slot.starts[p], slot.bytes + begin,
                              slot.size - begin < AHEAD_PART ? slot.size - begin : AHEAD_PART);
  {
    std::lock_guard<std::mutex> hold(ahead.lock);
    slot.parts_done++;
  }
  ahead.changed.notify_all();
}

// Under `lock`: claims the next part if one is keyed and unclaimed.
static bool claim_part(uint32_t* part) {
  if (ahead.next_part >= ahead.filled * PARTS_PER_CHUNK) return false;
  *part = ahead.next_part++;
  return true;
}

// Reads a chunk whenever a slot is free, and decrypts parts in between. A
// chunk shorter than asked for is the last: the archive ended there.
static void run_worker() {
  bool read_all = false;
  for (;;) {
    uint32_t part;
    bool read_next;
    {
      std::unique_lock<std::mutex> hold(ahead.lock);
      ahead.changed.wait(hold, [&] {
        return ahead.stopping || (!read_all && ahead.filled - ahead.taken < AHEAD_CHUNKS) ||
               ahead.next_part < ahead.filled * PARTS_PER_CHUNK;
      });
      if (ahead.stopping) return;
      read_next = !read_all && ahead.filled - ahead.taken < AHEAD_CHUNKS;
      if (!read_next && !claim_part(&part)) continue;
    }
    if (!read_next) {
      decrypt_part(part);
      continue;
    }
    Slot& slot = ring[ahead.filled % AHEAD_CHUNKS];  // only the worker moves `filled`
    slot.parts_done = 0;
    uint32_t want = read_and_key(slot);
    read_all = slot.size < want || ahead.unread == 0;
    {
      std::lock_guard<std::mutex> hold(ahead.lock);
      ahead.filled++;
      ahead.finished = read_all;
    }
    ahead.changed.notify_all();
  }
}

static DecryptAhead when_for_tests = DecryptAhead::WHEN_WORTH_IT;

void decrypt_ahead_for_tests(DecryptAhead when) { when_for_tests = when; }

static bool worth_it(uint32_t packed_size) {
  if (when_for_tests != DecryptAhead::WHEN_WORTH_IT) return when_for_tests == DecryptAhead::ALWAYS;
  return packed_size >= AHEAD_MIN_PACKED && std::thread::hardware_concurrency() >= 2;
}

bool decrypt_ahead_start(ArchiveInput* input, uint32_t packed_size) {
  if (ahead.running || packed_size == 0 || !worth_it(packed_size)) return false;
  ahead.input = input;
  ahead.unread = packed_size;
  ahead.offset = 0;
  ahead.filled = 0;
  ahead.taken = 0;
  ahead.next_part = 0;
  ahead.finished = false;
  ahead.stopping = false;
  try {
    ahead.worker = std::thread(run_worker);
  } catch (const std::system_error&) {
    return false;  // no thread: the caller reads as it would have
  }
  ahead.running = true;
  return true;
}

bool decrypting_ahead() { return ahead.running; }

// Waits until the chunk the taker is at is decrypted, helping with its
// parts meanwhile; false when every chunk has been taken.
static bool wait_for_chunk(uint32_t* slot_index) {
  for (;;) {
    uint32_t part;
    {
      std::unique_lock<std::mutex> hold(ahead.lock);
      ahead.changed.wait(hold, [] { return ahead.filled != ahead.taken || ahead.finished; });
      if (ahead.filled == ahead.taken) return false;
      *slot_index = ahead.taken % AHEAD_CHUNKS;
      if (ring[*slot_index].parts_done == PARTS_PER_CHUNK) return true;
      if (!claim_part(&part)) {
        ahead.changed.wait(hold, [&] { return ring[*slot_index].parts_done == PARTS_PER_CHUNK; });
        return true;
      }
    }
    decrypt_part(part);
  }
}

uint32_t take_ahead(uint8_t* buffer, uint32_t count) {
  uint32_t given = 0;
  uint32_t slot_index;
  while (given < count && wait_for_chunk(&slot_index)) {
    const Slot& slot = ring[slot_index];
    uint32_t n =
        slot.size - ahead.offset < count - given ? slot.size - ahead.offset : count - given;
    memcpy(buffer + given, slot.bytes + ahead.offset, n);
    given += n;
    ahead.offset += n;
    if (ahead.offset == slot.size) {  // also a last chunk that got nothing
      ahead.offset = 0;
      {
        std::lock_guard<std::mutex> hold(ahead.lock);
        ahead.taken++;
      }
      ahead.changed.notify_all();
    }
  }
  return given;
}

void decrypt_ahead_stop() {
  if (!ahead.running) return;
  {
    std::lock_guard<std::mutex> hold(ahead.lock);
    ahead.stopping = true;
  }
  ahead.changed.notify_all();
  ahead.worker.join();
  ahead.running = false;
}

}  // namespace reader
}  // namespace rar
