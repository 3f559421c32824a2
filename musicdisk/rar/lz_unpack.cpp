#include "musicdisk/rar/lz_unpack.h"

namespace rar {

int32_t unpack_remaining = 0;

// Compressed members are not decoded yet: nothing is delivered, so the
// driver's CRC check reports them.
void unpack_member(uint8_t*) {}

}  // namespace rar
