// dos_time.h - the MS-DOS date and time a file header carries: one 32-bit
// word, the date in the high half (years since 1980, month, day), the time
// in the low half (hour, minute, seconds / 2). Which time zone it is in is
// the packer's business; RAR 2.x writes local time.
#ifndef RAR_FORMAT_DOS_TIME_H
#define RAR_FORMAT_DOS_TIME_H

#include <cstdint>

namespace rar {
inline namespace format {

// A date and time as the word holds it: year 1980..2107, month 1..12,
// day 1..31, second 0..58 in steps of 2. Out-of-range fields of a damaged
// header come out as they are stored.
struct DosTime {
  uint32_t year, month, day, hour, minute, second;
};

// The earliest time the word holds: 1980-01-01 00:00:00.
constexpr DosTime DOS_TIME_EARLIEST = {1980, 1, 1, 0, 0, 0};

constexpr uint32_t dos_time_word(const DosTime& t) {
  return (t.year - 1980) << 25 | t.month << 21 | t.day << 16 | t.hour << 11 | t.minute << 5 |
         t.second / 2;
}

constexpr DosTime dos_time_fields(uint32_t word) {
  return {(word >> 25) + 1980, (word >> 21) & 0x0F, (word >> 16) & 0x1F,
          (word >> 11) & 0x1F, (word >> 5) & 0x3F,  (word & 0x1F) * 2};
}

static_assert(dos_time_word(DOS_TIME_EARLIEST) == ((1u << 5 | 1u) << 16),
              "1980-01-01 is the word's date 0x0021");

}  // namespace format
}  // namespace rar

#endif
