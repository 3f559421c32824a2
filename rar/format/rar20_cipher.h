// rar20_cipher.h - the RAR 2.0 block cipher: key set-up and 16-byte blocks.
//
// One module-level state, keyed anew per member. Both directions advance the
// key words from the ciphertext, so an encryptor and a decryptor that start
// from the same set-up stay in step block after block. Nothing here can tell
// a wrong password: it just yields wrong bytes, which the member CRC catches.
// crc32_build_table() must have run before the set-up.
#ifndef RAR_FORMAT_RAR20_CIPHER_H
#define RAR_FORMAT_RAR20_CIPHER_H

#include <cstddef>
#include <cstdint>

namespace rar {
inline namespace format {

constexpr uint32_t RAR20_BLOCK_SIZE = 16;
constexpr uint32_t RAR20_MAX_PASSWORD = 255;  // bytes, without the terminator

struct Rar20CipherState {
  uint32_t key[4];
  uint8_t subst[256];  // always a permutation of 0..255
};

// The format's constant substitution table, before any password shuffles it.
extern const uint8_t rar20_initial_subst[256];

// Keys the cipher with a NUL-terminated password. Only the first
// RAR20_MAX_PASSWORD bytes take part: callers refuse longer passwords. The
// last set-up is kept, so keying again with the same password is a copy.
void rar20_set_key(const char* password);

// In place; each call then advances the key words.
void rar20_encrypt_block(uint8_t block[16]);
void rar20_decrypt_block(uint8_t block[16]);

// Decrypts the whole 16-byte blocks of data[0 .. count) in place: the same
// bytes and final key words as rar20_decrypt_block on each block in turn,
// several times faster, on the best path the processor has and the cap
// allows (cpu_paths.h). Bytes after the last whole block stay as they are.
void rar20_decrypt_blocks(uint8_t* data, size_t count);

// For decryption shared between threads: the key words now; the key words
// advanced over the whole blocks of data[0 .. count) of ciphertext, as
// decrypting them would, without decrypting; and the whole blocks of
// data[0 .. count) decrypted from the key words `key`, the cipher's own left
// as they are. The last may run on several threads at once while nothing
// keys the cipher.
void rar20_key_words(uint32_t key[4]);
void rar20_pass_blocks(const uint8_t* data, size_t count);
void rar20_decrypt_blocks_from(const uint32_t key[4], uint8_t* data, size_t count);

// Mixes 16 bytes of ciphertext into the key words.
void rar20_update_keys(const uint8_t block[16]);

// Each byte of t replaced through subst, in its own position.
uint32_t rar20_subst_word(uint32_t t);

}  // namespace format
}  // namespace rar

#endif
