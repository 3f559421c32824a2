// rar20_cipher_testing.h - the two paths behind rar20_decrypt_blocks, for
// tests that hold them against each other on any processor.
#ifndef MUSICDISK_RAR_RAR20_CIPHER_TESTING_H
#define MUSICDISK_RAR_RAR20_CIPHER_TESTING_H

#include <cstddef>
#include <cstdint>

namespace rar {

// 1 when the processor runs the vector path (AVX-512 VBMI byte permutes).
int rar20_vector_path_available();

// The portable path, taken where the vector one is not available.
void rar20_decrypt_blocks_plain(uint8_t* data, size_t count);

// The vector path; only where rar20_vector_path_available() says so (the
// plain one on builds for other processors).
void rar20_decrypt_blocks_vector(uint8_t* data, size_t count);

}  // namespace rar

#endif
