// rar20_cipher_batch.h - what rar20_cipher.cpp shares with the cipher's
// processor-specific files: the batch of blocks whose keys are chained ahead,
// and the paths that decrypt one. Each path is in a file of its own, built
// for its instructions by target attributes on its functions alone: options
// for the whole file could let the compiler place those instructions in
// inline functions of shared headers, whose one kept copy every path then
// runs.
#ifndef RAR_FORMAT_RAR20_CIPHER_BATCH_H
#define RAR_FORMAT_RAR20_CIPHER_BATCH_H

#include <cstdint>

namespace rar {
inline namespace format {

constexpr int RAR20_ROUNDS = 32;
constexpr uint32_t RAR20_BATCH_BLOCKS = 64;

// keys[q][b] is key[q] as block b of a batch begins: word by word, so that
// the vector paths load the words of several blocks at once. A path may
// overwrite the entries past the batch's last block.
typedef uint32_t Rar20BatchKeys[4][RAR20_BATCH_BLOCKS];

// Decrypts `blocks` (1..RAR20_BATCH_BLOCKS) blocks of data in place, block b
// starting from the key words keys[..][b], through the substitution table
// `subst`. Only the processor-specific paths are declared here; each runs only
// where cpu_has_path says the processor has it.
#if defined(__x86_64__) && defined(__GNUC__)
void rar20_decrypt_batch_avx2(uint8_t* data, Rar20BatchKeys keys, uint32_t blocks,
                              const uint8_t subst[256]);
void rar20_decrypt_batch_avx512(uint8_t* data, Rar20BatchKeys keys, uint32_t blocks,
                                const uint8_t subst[256]);
#endif

}  // namespace format
}  // namespace rar

#endif
