#include "modplay/options.h"

#include <getopt.h>

#include <cstdlib>
#include <string_view>

namespace kv::modplay {

namespace {

constexpr char Usage[] =
    "Usage: modplay [options] MODULE...\n"
    "Plays 4-, 6- and 8-channel modules (M.K., FLT4, 6CHN, 8CHN, OCTA and the old\n"
    "15-sample layout) through the emulated Gravis UltraSound, one after another;\n"
    "each song stops where it comes back to a row it has played.\n"
    "\n"
    "  -l, --loop        repeat each song instead of stopping at its end\n"
    "  -i, --info        print each module's layout, samples and duration, then exit\n"
    "      --wav FILE    render one module to a 16-bit stereo WAV file (48 kHz) as\n"
    "                    fast as possible, ending where the song ends\n"
    "      --native      with --wav: the card's own rate (19,293.75 Hz), not resampled\n"
    "      --seconds N   stop after N seconds of music\n"
    "      --gain DB     the output's gain (default +4; a render that clips says so)\n"
    "      --stereo PCT  stereo separation, 0 mono to 100 full (default 50)\n"
    "      --trace FILE  write every card port access and row tick of one module\n"
    "  -h, --help        show this help and exit\n"
    "  -V, --version     show the version and exit\n"
    "\n"
    "Outputs never replace a module given, nor an existing file of another kind.\n"
    "Keys while playing: q or Esc quit, Space pauses, Left/Right go to the previous/\n"
    "next order position, Down/Up 10 s back/on, p/n the previous/next file, +/-\n"
    "volume, [/] stereo, 1-8 mute a channel, l loop, v the card's voices, h or ?\n"
    "all keys.\n"
    "Exit status: 0 played, 1 a file failed, 2 a bad command line or output,\n"
    "130 Ctrl-C, 143 SIGTERM, 129 SIGHUP.\n";

ParsedOptions fail(std::string message) {
  ParsedOptions parsed;
  parsed.exitCode = 2;
  parsed.text = "modplay: " + message + "\nTry 'modplay --help'.\n";
  return parsed;
}

// The option as typed in `arg`: a long one without its "=value".
std::string typedOption(const std::string& arg) {
  return arg.rfind("--", 0) == 0 ? arg.substr(0, arg.find('=')) : arg;
}

// Why getopt refused `arg` (the argument it stopped at; `shortOption` the letter, if it was one).
std::string refusal(const std::string& arg, int shortOption, const option* longOptions) {
  if (arg.rfind("--", 0) != 0)
    return "unknown option '-" + std::string(1, char(shortOption ? shortOption : '?')) + "'";
  std::string name = typedOption(arg);
  if (name.size() < arg.size())  // "--info=x": a known option given a value it does not take
    for (const option* o = longOptions; o->name; ++o)
      if (std::string_view(o->name).starts_with(name.substr(2)) && o->has_arg == no_argument)
        return "option '" + name + "' takes no value";
  return "unknown option '" + name + "'";
}

}  // namespace

ParsedOptions parseOptions(int argc, char** argv) {
  enum { Wav = 256, Seconds, Trace, Native, Gain, Stereo };
  static const option longOptions[] = {{"wav", required_argument, nullptr, Wav},
                                       {"seconds", required_argument, nullptr, Seconds},
                                       {"trace", required_argument, nullptr, Trace},
                                       {"native", no_argument, nullptr, Native},
                                       {"gain", required_argument, nullptr, Gain},
                                       {"stereo", required_argument, nullptr, Stereo},
                                       {"loop", no_argument, nullptr, 'l'},
                                       {"info", no_argument, nullptr, 'i'},
                                       {"help", no_argument, nullptr, 'h'},
                                       {"version", no_argument, nullptr, 'V'},
                                       {nullptr, 0, nullptr, 0}};
  ParsedOptions parsed;
  Options& options = parsed.options;
  optind = 0;  // a fresh scan, also when called again
  opterr = 0;  // the messages are ours
  int c;
  while ((c = getopt_long(argc, argv, ":hVli", longOptions, nullptr)) != -1) {
    switch (c) {
      case Wav:
        options.wavFile = optarg;
        break;
      case Trace:
        options.traceFile = optarg;
        break;
      case Native:
        options.native = true;
        break;
      case Seconds: {
        char* end = nullptr;
        options.seconds = std::strtod(optarg, &end);
        if (*end != '\0' || !(options.seconds > 0) || options.seconds > 1e6)
          return fail("--seconds wants a positive number, not '" + std::string(optarg) + "'");
        break;
      }
      case Gain: {
        char* end = nullptr;
        options.gainDb = std::strtod(optarg, &end);
        if (*end != '\0' || end == optarg || !(options.gainDb >= -40 && options.gainDb <= 40))
          return fail("--gain wants dB from -40 to 40, not '" + std::string(optarg) + "'");
        break;
      }
      case Stereo: {
        char* end = nullptr;
        long percent = std::strtol(optarg, &end, 10);
        if (*end != '\0' || end == optarg || percent < 0 || percent > 100)
          return fail("--stereo wants a percentage from 0 to 100, not '" + std::string(optarg) +
                      "'");
        options.stereoPercent = int(percent);
        break;
      }
      case 'l':
        options.loop = true;
        break;
      case 'i':
        options.info = true;
        break;
      case 'h':
        parsed.exitCode = 0;
        parsed.text = Usage;
        return parsed;
      case 'V':
        parsed.exitCode = 0;
        parsed.text = "modplay " KV_VERSION "\n";
        return parsed;
      case ':':
        return fail("option '" + typedOption(argv[optind - 1]) + "' needs a value");
      default:
        return fail(refusal(argv[optind - 1], optopt, longOptions));
    }
  }
  for (int i = optind; i < argc; ++i) options.modules.emplace_back(argv[i]);
  if (options.modules.empty()) return fail("no module given");
  bool oneModule = options.modules.size() == 1;
  if (!options.wavFile.empty() && !oneModule) return fail("--wav takes one module");
  if (!options.traceFile.empty() && !oneModule) return fail("--trace takes one module");
  if (options.native && options.wavFile.empty()) return fail("--native goes with --wav");
  if (options.loop && !options.wavFile.empty() && options.seconds == 0)
    return fail("--loop with --wav needs --seconds: the recording would never end");
  if (options.info && (!options.wavFile.empty() || !options.traceFile.empty()))
    return fail("--info prints and exits; it makes no --wav or --trace");
  return parsed;
}

}  // namespace kv::modplay
