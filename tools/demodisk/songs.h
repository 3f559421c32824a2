// The five Ogg tracks of the demo disk, as sequencer songs.
#ifndef TOOLS_DEMODISK_SONGS_H
#define TOOLS_DEMODISK_SONGS_H

#include "sequencer.h"

namespace songs {

sequencer::Song boot_sequence();      // "Robot 2 - Boot Sequence"
sequencer::Song tin_heart();          // "Robot 1 - Tin Heart"
sequencer::Song servo_shuffle();      // "Robot 3 - Servo Shuffle"
sequencer::Song circuit_lullaby();    // "Robot 4 - Circuit Lullaby"
sequencer::Song last_transmission();  // "Robot 47 - Last Transmission"

}  // namespace songs

#endif
