// decrypt_ahead.h - an encrypted member's packed data read and decrypted on
// two threads while the decoder takes it.
//
// Where the processor has no vector path for the cipher, decrypting a member
// costs more than decoding it, and the two need not wait for each other: the
// cipher's key words depend on the ciphertext alone. So while the calling
// thread decodes, a worker reads the packed bytes ahead in chunks and runs
// the key chain through them (cheap), noting the key words at the start of
// each part of a chunk; the rounds of the parts (the costly work) are then
// run by the worker and, whenever it would otherwise wait for a chunk, by
// the calling thread too.
//
// A chunk is a whole number of cipher blocks from the member's start, and
// each read is decrypted as one, whole blocks only, as the calling thread's
// own reads are: take_ahead hands over the same bytes, and the same short
// counts at the archive's end, that reading and decrypting there would have
// given. (The cipher's key words may end up further on, where the worker
// read beyond what the decoder took; each member is keyed anew.)
//
// The worker runs for one member at a time, only for a member large enough
// to gain (AHEAD_MIN_PACKED) and only with more than one processor. Between
// decrypt_ahead_start and decrypt_ahead_stop the caller leaves the archive's
// input and the cipher to it.
#ifndef RAR_READER_DECRYPT_AHEAD_H
#define RAR_READER_DECRYPT_AHEAD_H

#include <cstdint>

#include "rar/reader/archive_input.h"

namespace rar {
inline namespace reader {

// The worker reads chunks of AHEAD_CHUNK bytes into a ring of AHEAD_CHUNKS;
// the rounds are shared out in parts of AHEAD_PART bytes.
constexpr uint32_t AHEAD_CHUNK = 128 * 1024;
constexpr uint32_t AHEAD_PART = 32 * 1024;
constexpr uint32_t AHEAD_CHUNKS = 4;
// Below this, starting a thread costs about what it saves.
constexpr uint32_t AHEAD_MIN_PACKED = 4 * AHEAD_CHUNK;

// Starts the worker on the next `packed_size` bytes of `input`, keyed as the
// cipher is now; false when the member is too small, there is one processor
// or no thread can be started: the caller then reads and decrypts itself.
bool decrypt_ahead_start(ArchiveInput* input, uint32_t packed_size);

// Whether a worker runs, so that reads go through take_ahead.
bool decrypting_ahead();

// The next `count` bytes of the member's decrypted packed data; fewer only
// where the archive ended before them. Helps decrypt while it waits.
uint32_t take_ahead(uint8_t* buffer, uint32_t count);

// Ends the worker wherever it is, at once; the input's position is then
// undefined. Nothing happens when none runs.
void decrypt_ahead_stop();

}  // namespace reader
}  // namespace rar

#endif
