// modplay's command line: the options, their checks and the help text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kv::modplay {

// The output's level and stereo unless the command line says otherwise: chosen beside
// openmpt123's renders of the fetched modules (its default MOD panning is three to one,
// half ProTracker's full separation; its 4-channel output is louder than the card's).
constexpr double DefaultGainDb = 4;
constexpr int DefaultStereoPercent = 50;

constexpr int AllSubsongs = 0;
constexpr uint32_t LowestRateHz = 8000, HighestRateHz = 192000;

struct Options {
  std::vector<std::string> modules;
  std::string wavFile, traceFile;
  bool wavBeside = false;         // --wav with several modules: each to NAME.wav beside it
  bool wavStdout = false;         // --wav - or --stdout: the WAV streamed to standard output
  bool force = false;             // --wav beside a module may replace an existing WAV
  double seconds = 0;             // 0: no limit
  int repeat = 0;                 // extra times each song plays (-1, for ever: --loop)
  bool info = false;              // print what each module holds and its duration, then exit
  bool native = false;            // --wav at the card's own rate, not resampled
  uint32_t rateHz = 48000;        // --samplerate
  double gainDb = DefaultGainDb;  // --gain
  int stereoPercent = DefaultStereoPercent;  // --stereo
  uint32_t muted = 0;                        // --mute/--solo: bit n for channel n + 1
  unsigned startOrder = 0;                   // --start: the first order position played
  int subsong = 1;                           // --subsong, counted from 1; AllSubsongs: each

  bool shuffle = false;  // the modules in a random order
};

// A channel list, "1,3-5" (channels counted from 1, up to 32), as a mask with bit n for channel
// n + 1; false when it is no such list.
bool parseChannelList(const std::string& text, uint32_t& mask);

// What the command line asks for: run with `options`, or end at once with `exitCode` after
// printing `text` (to stdout for 0, to stderr otherwise).
struct ParsedOptions {
  Options options;
  int exitCode = -1;  // -1: run
  std::string text;
};

ParsedOptions parseOptions(int argc, char** argv);

// The modules in the order they play: as given, or shuffled (--shuffle).
std::vector<std::string> playOrder(const Options& options);

}  // namespace kv::modplay
