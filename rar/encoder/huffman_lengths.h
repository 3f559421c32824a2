// huffman_lengths.h - length-limited Huffman code lengths and the canonical
// codes the RAR 2.0 decoder builds from them.
#ifndef RAR_ENCODER_HUFFMAN_LENGTHS_H
#define RAR_ENCODER_HUFFMAN_LENGTHS_H

#include <cstddef>
#include <cstdint>

namespace rar {
inline namespace encoder {

// Optimal code lengths of at most max_bits (1..15) for counts[0..n), n up to
// 1028; 0 for symbols of count 0. A lone used symbol gets length 1 (the code
// "0"), which the decoder handles like any other.
void build_code_lengths(const uint32_t* counts, int n, int max_bits, uint8_t* lengths);

// Ideal code length total of one table's counts[0..n): what a code
// fitted to them would cost, less the table; at least a bit per symbol, as
// in any prefix code.
double entropy_bits(const uint32_t* counts, int n);

// Counts evened out for a table header's runs: each stretch of at least
// SMOOTH_STRETCH nonzero counts that each lie within a quarter of their
// average, or within least_slack, becomes that average (zeros stay zeros),
// so that the code lengths built from them repeat and the header codes them
// as runs. A code from these costs the data a little more and its header
// often less; the caller keeps the cheaper.
constexpr int SMOOTH_STRETCH = 4;
void smooth_counts_for_runs(const uint32_t* counts, int n, uint32_t least_slack,
                            uint32_t* smoothed);

// The decoder's canonical codes: by increasing length, then symbol number.
// codes[i] holds the lengths[i] low bits of symbol i's code.
void assign_canonical_codes(const uint8_t* lengths, int n, uint16_t* codes);

// A 64-bit hash of `size` bytes from `seed`, for the compressor's caches of
// built codes and priced headers (their entries keep their whole keys).
uint64_t hash_bytes(const void* bytes, size_t size, uint64_t seed);

}  // namespace encoder
}  // namespace rar

#endif
