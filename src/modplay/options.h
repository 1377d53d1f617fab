// modplay's command line: the options, their checks and the help text.
#pragma once
#include <string>
#include <vector>

namespace kv::modplay {

// The output's level and stereo unless the command line says otherwise: chosen beside
// openmpt123's renders of the fetched modules (its default MOD panning is three to one,
// half ProTracker's full separation; its 4-channel output is louder than the card's).
constexpr double DefaultGainDb = 4;
constexpr int DefaultStereoPercent = 50;

struct Options {
  std::vector<std::string> modules;
  std::string wavFile, traceFile;
  double seconds = 0;             // 0: no limit
  bool loop = false;              // repeat each song instead of stopping at its end
  bool info = false;              // print what each module holds and its duration, then exit
  bool native = false;            // --wav at the card's own rate, not resampled
  double gainDb = DefaultGainDb;  // --gain
  int stereoPercent = DefaultStereoPercent;  // --stereo
};

// What the command line asks for: run with `options`, or end at once with `exitCode` after
// printing `text` (to stdout for 0, to stderr otherwise).
struct ParsedOptions {
  Options options;
  int exitCode = -1;  // -1: run
  std::string text;
};

ParsedOptions parseOptions(int argc, char** argv);

}  // namespace kv::modplay
