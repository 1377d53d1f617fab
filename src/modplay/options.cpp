/*
 * Turns the command line into Options, or into an exit code with text to print. getopt_long scans
 * the options and checks each value as it arrives; the first bad one ends the scan through fail
 * with status 2, while --help and --version end it with status 0 and their text. The arguments
 * left after the options become the modules, and the checks after the scan settle how options
 * combine: --stdout and --wav -, the --wav MODULE... form, and pairs that cannot go together.
 */
#include "modplay/options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string_view>

#include "base/host_audio_rate.h"
#include "card/card.h"
#include "clock/resampler_filter.h"
#include "machine/gf1/gf1_registers.h"
#include "modplay/format.h"
#include "modplay/playback.h"

namespace kv::modplay {

namespace {

constexpr char Usage[] =
    "Usage: modplay [options] MODULE...\n"
    "Plays 4-, 6- and 8-channel modules (M.K., FLT4, 6CHN, 8CHN, OCTA and the old\n"
    "15-sample layout) through the emulated Gravis UltraSound, one after another;\n"
    "each song stops where it comes back to a row it has played.\n"
    "\n"
    "  -i, --info          print each module's layout, samples and length, then exit\n"
    "      --wav FILE      render one module to a 16-bit stereo WAV file as fast as\n"
    "                      possible, ending where the song ends; FILE - is standard\n"
    "                      output; --wav MODULE... renders each as NAME.wav beside it\n"
    "      --stdout        the same as --wav -: a WAV stream for a pipe\n"
    "      --force         --wav beside the modules may replace an existing NAME.wav\n"
    "      --native        with --wav: the card's own rate (19,293.75 Hz)\n"
    "      --samplerate HZ the output's rate, 8000 to 192000 (default 48000)\n"
    "      --repeat N      play each song N more times (-1: for ever)\n"
    "  -l, --loop          the same as --repeat -1\n"
    "      --seconds N     stop after N seconds of music (also --end-time N)\n"
    "      --subsong N     play song N of the order list (from 1, as --info lists\n"
    "                      them), or all of them in turn\n"
    "      --start ORDER   start at order position ORDER (counted from 0)\n"
    "      --mute LIST     mute channels, as 1,3-4 (counted from 1)\n"
    "      --solo LIST     mute every channel but these\n"
    "      --shuffle       play the modules in a random order\n"
    "      --gain DB       the output's gain (default +4; a clipping render says so)\n"
    "      --stereo PCT    stereo separation, 0 mono to 100 full (default 50)\n"
    "      --trace FILE    write every card port access and row tick of one module\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Outputs never replace a module given, nor an existing file of another kind.\n"
    "Keys while playing: q or Esc quit, Space pauses, Left/Right go to the previous/\n"
    "next order position, Down/Up 10 s back/on, p/n the previous/next file, +/-\n"
    "volume, [/] stereo, 1-8 mute a channel, l loop, v the card's voices, h or ?\n"
    "all keys. Volume, stereo, loop and mutes carry on to the next file.\n"
    "Exit status: 0 played, 1 a file failed, 2 a bad command line or output,\n"
    "130 Ctrl-C, 143 SIGTERM, 129 SIGHUP.\n";

// Status 2 with a message that main prints to standard error; the Options built so far are
// dropped.
ParsedOptions fail(std::string message) {
  ParsedOptions parsed;
  parsed.exitCode = 2;
  parsed.text = "modplay: " + message + "\nTry 'modplay --help'.\n";
  return parsed;
}

// The option as typed in `arg`: a long one without its "=value".
std::string typedOption(const std::string& arg) {
  // rfind at position 0 tests for a prefix; without '=' find gives npos and substr keeps the whole
  // argument, so '--gain=3' gives '--gain', '--gain' stays '--gain', and '-x' stays as typed.
  return arg.rfind("--", 0) == 0 ? arg.substr(0, arg.find('=')) : arg;
}

// Why getopt refused `arg` (the argument it stopped at; `shortOption` the letter, if it was one).
std::string refusal(const std::string& arg, int shortOption, const option* longOptions) {
  // Anything not starting with '--' was a short option, named by getopt's letter, or by '?' when
  // it gave none.
  if (arg.rfind("--", 0) != 0)
    return "unknown option '-" + std::string(1, char(shortOption ? shortOption : '?')) + "'";
  std::string name = typedOption(arg);
  // getopt_long takes unambiguous prefixes, so the match is by prefix: '--inf=x' finds 'info' and
  // gets 'takes no value'.
  if (name.size() < arg.size())  // "--info=x": a known option given a value it does not take
    for (const option* o = longOptions; o->name; ++o)
      if (std::string_view(o->name).starts_with(name.substr(2)) && o->has_arg == no_argument)
        return "option '" + name + "' takes no value";
  return "unknown option '" + name + "'";
}

// A whole number from `low` to `high`, and nothing else.
bool wholeNumber(const char* text, int low, int high, int& value) {
  char* end = nullptr;
  // strtol also takes leading spaces and a sign; end == text catches an empty or non-numeric text,
  // *end catches trailing characters as in '3x', and the range test on the long comes before the
  // narrowing to int, so an overflow clamped to LONG_MAX fails too.
  long number = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || number < low || number > high) return false;
  value = int(number);
  return true;
}

bool endsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// An existing file that the module checks take (what --wav would never write over).
bool looksLikeModule(const std::string& path) {
  std::error_code error;
  // The error_code overload makes a missing or unreadable path give false instead of throwing; an
  // empty answer from notAModuleFile means the checks pass.
  return std::filesystem::is_regular_file(path, error) && notAModuleFile(path).empty();
}

}  // namespace

// Example '1,3-4': item '1' sets bit 0 and item '3-4' sets bits 2 and 3, so the mask is 13. Each
// item is N or N-M with M from N to 32, so '4-3', '0' or '33' fail; a repeated channel just sets
// its bit again. On failure the mask keeps the bits set so far.
bool parseChannelList(const std::string& text, uint32_t& mask) {
  mask = 0;
  size_t at = 0;
  if (text.empty()) return false;
  // Running while at <= size lets the last item, with no comma after it, be read; find gives npos
  // there and min turns it into the text's end. A trailing comma as in '1,' leaves an empty last
  // item, which fails.
  while (at <= text.size()) {
    size_t comma = std::min(text.find(',', at), text.size());
    std::string item = text.substr(at, comma - at);
    size_t dash = item.find('-');
    int first = 0, last = 0;
    if (!wholeNumber(item.substr(0, dash).c_str(), 1, 32, first)) return false;
    last = first;
    if (dash != std::string::npos && !wholeNumber(item.substr(dash + 1).c_str(), first, 32, last))
      return false;
    for (int ch = first; ch <= last; ++ch) mask |= 1u << (ch - 1);
    at = comma + 1;
  }
  return true;
}

ParsedOptions parseOptions(int argc, char** argv) {
  // Codes for the long-only options, from 256 so that none equals a short option's letter or
  // getopt's '?' and ':'.
  enum {
    Wav = 256,
    Seconds,
    Trace,
    Native,
    Gain,
    Stereo,
    Repeat,
    SampleRate,
    Mute,
    Solo,
    Start,
    Shuffle,
    Stdout,
    Force,
    Subsong
  };
  // --end-time is a second name for --seconds; --loop, --info, --help and --version return their
  // short letters, so each case below handles both spellings.
  static const option longOptions[] = {{"wav", required_argument, nullptr, Wav},
                                       {"seconds", required_argument, nullptr, Seconds},
                                       {"end-time", required_argument, nullptr, Seconds},
                                       {"trace", required_argument, nullptr, Trace},
                                       {"native", no_argument, nullptr, Native},
                                       {"gain", required_argument, nullptr, Gain},
                                       {"stereo", required_argument, nullptr, Stereo},
                                       {"repeat", required_argument, nullptr, Repeat},
                                       {"samplerate", required_argument, nullptr, SampleRate},
                                       {"mute", required_argument, nullptr, Mute},
                                       {"solo", required_argument, nullptr, Solo},
                                       {"start", required_argument, nullptr, Start},
                                       {"shuffle", no_argument, nullptr, Shuffle},
                                       {"stdout", no_argument, nullptr, Stdout},
                                       {"force", no_argument, nullptr, Force},
                                       {"subsong", required_argument, nullptr, Subsong},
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
  // The leading ':' in the short-option string makes getopt_long return ':' for a missing value
  // and '?' for an unknown option, so the two get different messages.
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
        // !(seconds > 0) also refuses a NaN from 'nan'; an empty or non-numeric value parses as 0
        // and fails the same test.
        if (*end != '\0' || !(options.seconds > 0) || options.seconds > 1e6)
          return fail("--seconds wants a positive number, not '" + std::string(optarg) + "'");
        break;
      }
      case Gain: {
        char* end = nullptr;
        options.gainDb = std::strtod(optarg, &end);
        // Here 0 dB is valid, so end == optarg is needed to refuse an empty value; the negated
        // range test refuses NaN.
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
      case Repeat:
        // --repeat and --loop write the same field, so whichever comes later on the line wins.
        if (!wholeNumber(optarg, -1, 1000000, options.repeat))
          return fail("--repeat wants a count of 0 or more, or -1 for ever, not '" +
                      std::string(optarg) + "'");
        break;
      case SampleRate: {
        int rate = 0;
        if (!wholeNumber(optarg, int(LowestRateHz), int(HighestRateHz), rate))
          return fail("--samplerate wants Hz from 8000 to 192000, not '" + std::string(optarg) +
                      "'");
        options.rateHz = uint32_t(rate);
        // The filter is made for the exact ratio; some rates need more phases than it takes.
        if (!resampling::filterFits({gf1::FrameClockHz, CardVoices}, options.rateHz))
          return fail("--samplerate " + std::string(optarg) +
                      ": no exact filter from the card's 19,293.75 Hz to it; 44100, 48000, "
                      "96000, 192000 and most common rates have one");
        break;
      }
      case Mute:
      case Solo: {
        uint32_t mask = 0;
        if (!parseChannelList(optarg, mask))
          return fail(std::string(c == Mute ? "--mute" : "--solo") +
                      " wants channels from 1 to 32, as 1,3-4, not '" + optarg + "'");
        // Lists accumulate with OR: --mute 2 sets bit 1, while --solo 1 sets every bit but bit 0.
        options.muted |= c == Mute ? mask : ~mask;
        break;
      }
      case Start: {
        int order = 0;
        if (!wholeNumber(optarg, 0, 127, order))
          return fail("--start wants an order position from 0 to 127, not '" + std::string(optarg) +
                      "'");
        options.startOrder = unsigned(order);
        break;
      }
      case Subsong:
        // 'all' becomes AllSubsongs (0); any other value must be a whole number from 1 to 128.
        if (std::string(optarg) == "all")
          options.subsong = AllSubsongs;
        else if (!wholeNumber(optarg, 1, 128, options.subsong))
          return fail("--subsong wants a song from 1 to 128, or all, not '" + std::string(optarg) +
                      "'");
        break;
      case Shuffle:
        options.shuffle = true;
        break;
      case Stdout:
        options.wavStdout = true;
        break;
      case Force:
        options.force = true;
        break;
      case 'l':
        options.repeat = RepeatForever;
        break;
      case 'i':
        options.info = true;
        break;
      // Help and version return at once, so options after them are not checked.
      case 'h':
        parsed.exitCode = 0;
        parsed.text = Usage;
        return parsed;
      case 'V':
        parsed.exitCode = 0;
        parsed.text = "modplay " KV_VERSION "\n";
        return parsed;
      case ':':
        // getopt has already stepped past the option that lacked its value, so it is argv[optind -
        // 1].
        return fail("option '" + typedOption(argv[optind - 1]) + "' needs a value");
      default:
        return fail(refusal(argv[optind - 1], optopt, longOptions));
    }
  }
  // The arguments left from optind on are the modules, in the order given.
  for (int i = optind; i < argc; ++i) options.modules.emplace_back(argv[i]);
  // '--wav -' and --stdout mean the same stream; a named file with --stdout is two outputs and
  // fails, and afterwards wavFile is '-' whenever wavStdout is set, so the render checks below see
  // a non-empty wavFile.
  if (options.wavFile == "-") options.wavStdout = true;
  if (options.wavStdout && !options.wavFile.empty() && options.wavFile != "-")
    return fail("--stdout and --wav " + options.wavFile + " name two outputs");
  if (options.wavStdout) options.wavFile = "-";
  // "--wav a.mod b.mod": the value is the first of several modules, each rendered beside itself.
  if (!options.wavStdout && !options.wavFile.empty() && !options.modules.empty() &&
      !endsWith(options.wavFile, ".wav") && looksLikeModule(options.wavFile) &&
      std::none_of(options.modules.begin(), options.modules.end(), [&](const std::string& m) {
        std::error_code error;
        return std::filesystem::equivalent(m, options.wavFile, error);
      })) {
    options.modules.insert(options.modules.begin(), options.wavFile);
    options.wavBeside = true;
  }
  // The checks run in this order and only the first that fails is reported.
  if (options.modules.empty()) return fail("no module given");
  bool oneModule = options.modules.size() == 1;
  bool render = !options.wavFile.empty();
  if (render && !oneModule && !options.wavBeside)
    return fail("--wav " + options.wavFile +
                " is one file for several modules; --wav MODULE... renders each beside itself");
  if (options.force && !options.wavBeside)
    return fail("--force goes with --wav MODULE...: it replaces an existing NAME.wav");
  if (!options.traceFile.empty() && !oneModule) return fail("--trace takes one module");
  if (options.native && !render) return fail("--native goes with --wav");
  // --samplerate is caught only when it moves rateHz away from HostAudioRateHz.
  if (options.native && options.rateHz != HostAudioRateHz)
    return fail("--native is the card's own rate; it goes without --samplerate");
  // seconds 0 means no limit, so a for-ever repeat rendered to a file would have no end.
  if (options.repeat == RepeatForever && render && options.seconds == 0)
    return fail("--loop with --wav needs --seconds: the recording would never end");
  // The default subsong is 1, so any --subsong other than 1 conflicts here, while an explicit
  // --subsong 1 passes.
  if (options.startOrder > 0 && options.subsong != 1)
    return fail("--start goes without --subsong: each subsong has its own first position");
  if (options.info && (render || !options.traceFile.empty()))
    return fail("--info prints and exits; it makes no --wav or --trace");
  return parsed;
}

std::vector<std::string> playOrder(const Options& options) {
  std::vector<std::string> modules = options.modules;
  // A new generator seeded from random_device on each call, so the order differs from run to run;
  // without --shuffle the modules keep the command line's order.
  if (options.shuffle)
    std::shuffle(modules.begin(), modules.end(), std::mt19937(std::random_device{}()));
  return modules;
}

}  // namespace kv::modplay
