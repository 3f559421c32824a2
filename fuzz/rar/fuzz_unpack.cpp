// fuzz_unpack.cpp - packed bytes straight into the RAR 2.0 decompressor.
//
// The extraction driver is left out: this file hands the decoder its input
// and output (UnpackIo) as the driver does, so each input costs a decode,
// not an archive round trip. Decryption and the container are the archive
// harness's job.
//
// Input: a 7-byte prologue, then packed data.
//   byte 0      bit 0: solid continuation - the packed data is split in two
//               members, the first decoded with output off, the second
//               continuing its state (FILE_SOLID) with output on;
//               bit 1: the wanted member is 1 MiB longer, so that it may
//               outgrow the window (decoded straight into its buffer, it
//               then leaves its last window's worth wrapped around the
//               window's end); such inputs decode all their packed data,
//               the others stop after a few KiB;
//               bit 2: sizes take all 16 bits, else their low 12 (most
//               inputs then decode a few KiB and the fuzzer runs faster)
//   bytes 1-2   unpacked size of the first member (little-endian)
//   bytes 3-4   unpacked size of the second member
//   bytes 5-6   packed bytes of the first member, when split
// An LZ or an audio start is the first bit of the packed data itself.
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "rar/decoder/decoder_testing.h"
#include "rar/decoder/lz_unpack.h"
#include "rar/decoder/unpack_state.h"
#include "tests/support/log_capture.h"

namespace {

constexpr size_t PROLOGUE_SIZE = 7;
constexpr uint32_t WRAPPING_EXTRA = 0x100000;
constexpr uint32_t MAX_OUTPUT = 0xFFFF + WRAPPING_EXTRA;

const uint8_t* packed_next = nullptr;
uint32_t packed_remaining = 0;
uint8_t* window = nullptr;

// One block for the wanted member's bytes, kept for the run: a fresh block
// over ASan's 128 KiB would be mapped, faulted in and unmapped per input. The
// bytes past the member's size are poisoned, so a write beyond it is
// reported as surely as one into a redzone. Only the bytes between the last
// member's size and this one's change state: poisoning all of the block's
// megabyte for every member cost more than decoding most of them.
uint8_t* output_block = nullptr;
uint32_t lent_size = MAX_OUTPUT;  // bytes before it are not poisoned

uint32_t read_packed(uint8_t* buffer, uint32_t count) {
  if (count > packed_remaining) count = packed_remaining;
  memcpy(buffer, packed_next, count);
  packed_next += count;
  packed_remaining -= count;
  return count;
}

// A wanted member decodes straight into its block; this only serves the
// decoder's contract.
uint8_t* output = nullptr;
uint32_t delivered = 0;
bool deliver(const uint8_t* bytes, uint32_t count) {
  memcpy(output + delivered, bytes, count);
  delivered += count;
  return true;
}

uint8_t* lend_output(uint32_t size) {
  if (size > lent_size)
    ASAN_UNPOISON_MEMORY_REGION(output_block + lent_size, size - lent_size);
  else
    ASAN_POISON_MEMORY_REGION(output_block + size, lent_size - size);
  lent_size = size;
  // Two look-ups prove that the steps add up to exactly `size` bytes lent.
  if (!__asan_address_is_poisoned(output_block + size) ||
      (size > 0 && __asan_address_is_poisoned(output_block + size - 1)))
    abort();
  return output_block;
}

// Decodes one member of `packed_size` bytes at `packed`; the wanted one into
// room of exactly its size, so that ASan sees any write past it.
void decode_member(const uint8_t* packed, uint32_t packed_size, uint32_t unpacked_size, bool wanted,
                   bool continues_solid) {
  packed_next = packed;
  packed_remaining = packed_size;
  uint32_t count = 0;
  rar::UnpackIo io = {read_packed,
                      wanted ? deliver : nullptr,
                      wanted ? lend_output(unpacked_size) : nullptr,
                      &count,
                      unpacked_size,
                      continues_solid};
  output = io.output;
  rar::unpack_member(window, io);
  if (count > unpacked_size || (!wanted && count != 0)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  window = static_cast<uint8_t*>(calloc(rar::WINDOW_SIZE, 1));
  rar::use_zeroed_window(window);
  output_block = static_cast<uint8_t*>(malloc(MAX_OUTPUT));
  log_capture::discard();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < PROLOGUE_SIZE) return 0;
  bool solid = data[0] & 1;
  uint32_t extra = (data[0] & 2) ? WRAPPING_EXTRA : 0;
  uint32_t size_mask = (data[0] & 4) ? 0xFFFF : 0x0FFF;
  uint32_t first_size = byte_order::load_le16(data + 1) & size_mask;
  uint32_t second_size = byte_order::load_le16(data + 3) & size_mask;
  const uint8_t* packed = data + PROLOGUE_SIZE;
  uint32_t packed_size = uint32_t(size - PROLOGUE_SIZE);

  // The window is the run's one block, and stays as the last input left it:
  // the reset keeps what the decompressor knows of its zeroed bytes.
  uint32_t zero_tail = rar::unpack_state().window_zero_tail;
  rar::reset_unpack_state();
  rar::unpack_state().window = window;
  rar::unpack_state().window_zero_tail = zero_tail;
  if (!solid) {
    decode_member(packed, packed_size, first_size + extra, true, false);
    return 0;
  }
  uint32_t split = byte_order::load_le16(data + 5);
  if (split > packed_size) split = packed_size;
  decode_member(packed, split, first_size, false, false);
  decode_member(packed + split, packed_size - split, second_size + extra, true, true);
  return 0;
}
