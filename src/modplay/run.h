// modplay's three ways to run, each given the parsed command line; each returns the exit status.
#pragma once
#include "modplay/options.h"

namespace kv::modplay {

// --info: what each module holds and how long its song lasts.
int printInfo(const Options& options);
// --wav: one module rendered to a file as fast as the machine allows.
int renderWav(const Options& options);
// Live: the modules one after another on the audio device, with the keys and the status line.
int playLive(const Options& options);

}  // namespace kv::modplay
