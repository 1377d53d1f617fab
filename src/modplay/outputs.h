// The files modplay writes are checked before anything plays: an output never replaces one of
// the modules given, nor another output, nor an existing file of another kind (a WAV output may
// replace a WAV, a trace a trace). Devices and pipes (/dev/null) are written as they are.
#pragma once
#include <cstdint>
#include <string>

#include "modplay/options.h"

namespace kv::modplay {

// Why the outputs the options name may not be written ("--wav song.mod: ..."), or "".
std::string refusedOutputs(const Options& options);
// The same for one WAV output (one of --wav MODULE...'s).
std::string refusedWav(const std::string& output, const Options& options);
// Where --wav MODULE... renders a module: beside it, song.mod as song.wav (another name, as
// mod.song, gains ".wav").
std::string besideName(const std::string& module);

// Why a WAV file named `output` cannot hold a render of `frames` frames at `rateHz` (more than
// `maxFrames`, WavWriter::MaxFrames outside tests), or "". modplay refuses such a render before
// it begins rather than cut it short; a stream (--stdout) has no such limit.
std::string wavTooLong(const std::string& output, uint64_t frames, uint32_t rateHz,
                       uint64_t maxFrames);

}  // namespace kv::modplay
