// fake_mpris.h - the MPRIS layer for tests: no bus; a test makes calls
// "arrive" (on any thread, as the layer's own thread would) and sees when
// and where the user-interface thread carries them out.
#ifndef TESTS_MUSICDISK_DOUBLES_FAKE_MPRIS_H
#define TESTS_MUSICDISK_DOUBLES_FAKE_MPRIS_H

#include <thread>
#include <vector>

#include "platform/mpris/mpris.h"

namespace fake_mpris {

void reset();
bool started();
const mpris::Identity& identity();
// A call arrives: kept, and the layer's wake function is called on the
// calling thread.
void arrive(mpris::Command command);
// Commands carried out so far, and the threads that ran them.
std::vector<mpris::Command> carried_out();
std::vector<std::thread::id> carrying_threads();
// The state last given to update (directly or by dispatch).
const mpris::State& told();
int updates();

}  // namespace fake_mpris

#endif
