// The files modplay writes are checked before anything plays: an output never replaces one of
// the modules given, nor another output, nor an existing file of another kind (a WAV output may
// replace a WAV, a trace a trace). Devices and pipes (/dev/null) are written as they are.
#pragma once
#include <string>

#include "modplay/options.h"

namespace kv::modplay {

// Why the outputs the options name may not be written ("--wav song.mod: ..."), or "".
std::string refusedOutputs(const Options& options);

}  // namespace kv::modplay
