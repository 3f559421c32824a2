// "Siner": the demo disk's tracker module, an XM in A minor at 140 BPM.
#pragma once

#include <string>

#include "xm_writer.h"

namespace siner {

constexpr int kChannels = 8;
constexpr int kInstruments = 7;

// Builds the whole module; false (and the fault in `error`) only when one
// of its own patterns does not parse.
bool make_module(xm_writer::Module& module, std::string& error);

}  // namespace siner
