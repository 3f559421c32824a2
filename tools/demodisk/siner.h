// "Siner": the demo disk's tracker module, an XM in A minor at 140 BPM.
#ifndef TOOLS_DEMODISK_SINER_H
#define TOOLS_DEMODISK_SINER_H

#include <string>

#include "xm_writer.h"

namespace siner {

constexpr int CHANNELS = 8;
constexpr int INSTRUMENTS = 7;

// Builds the whole module; false (and the fault in `error`) only when one
// of its own patterns does not parse.
bool make_module(xm_writer::Module& module, std::string& error);

}  // namespace siner

#endif
