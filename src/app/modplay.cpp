// modplay: plays any module of the supported layouts through the same loader, player and card as
// the intro, with a one-line status (order position, pattern, row, time) updated in place.
//   modplay [--wav FILE] [--seconds N] [--trace FILE] MODULE
// Live, the sound goes to the audio device until Esc, q or Ctrl-C (or --seconds). With --wav the
// card's output is rendered to the file as fast as the machine allows, until --seconds or, without
// it, until the song comes back to a row it has played.
// Thread rules: live, the audio device's callback runs the audio clock (card and timer
// interrupts, so the player and the row observer) on SDL's audio thread; the foreground reads
// the status atomics and the keys. With --wav everything runs in the foreground.
#include <SDL.h>
#include <getopt.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/trace.h"
#include "card/card.h"
#include "data/program.h"
#include "module/loader.h"
#include "platform/audio_clock.h"
#include "platform/bare_pc.h"
#include "platform/host/host.h"
#include "platform/host/terminal.h"
#include "platform/wav_writer.h"
#include "player/player.h"

namespace {

constexpr uint32_t RateHz = kv::HostAudioRateHz;
constexpr double LongestRenderSeconds = 30 * 60;  // a song that never repeats a row stops here
constexpr uint8_t KeyEscape = 0x1B;

struct Options {
  std::string module, wavFile, traceFile;
  double seconds = 0;  // 0: no limit
};

void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: modplay [options] MODULE\n"
               "Plays a 4-, 6- or 8-channel module through the emulated Gravis UltraSound.\n"
               "  --wav FILE       render to a 16-bit stereo 48 kHz WAV file as fast as possible\n"
               "  --seconds N      stop after N seconds of music\n"
               "  --trace FILE     write every card port access and every row tick to FILE\n"
               "  --help           this text\n"
               "Keys while playing: Esc, q or Ctrl-C stop.\n");
}

Options parseOptions(int argc, char** argv) {
  enum { Wav = 256, Seconds, Trace, Help };
  static const option longOptions[] = {{"wav", required_argument, nullptr, Wav},
                                       {"seconds", required_argument, nullptr, Seconds},
                                       {"trace", required_argument, nullptr, Trace},
                                       {"help", no_argument, nullptr, Help},
                                       {nullptr, 0, nullptr, 0}};
  Options options;
  int c;
  while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
    switch (c) {
      case Wav:
        options.wavFile = optarg;
        break;
      case Trace:
        options.traceFile = optarg;
        break;
      case Seconds: {
        char* end = nullptr;
        options.seconds = std::strtod(optarg, &end);
        if (*end != '\0' || !(options.seconds > 0) || options.seconds > 1e6) {
          std::fprintf(stderr, "modplay: --seconds wants a positive number, not '%s'\n", optarg);
          std::exit(2);
        }
        break;
      }
      case Help:
        usage(stdout);
        std::exit(0);
      default:
        usage(stderr);
        std::exit(2);
    }
  }
  if (optind != argc - 1) {
    usage(stderr);
    std::exit(2);
  }
  options.module = argv[optind];
  return options;
}

// Where the song is, as the row observer last saw it; and whether it has come back to a row.
struct SongPosition {
  std::atomic<unsigned> position{0}, pattern{0}, row{0};
  std::atomic<bool> looped{false};
  std::bitset<kv::OrderTableSize * kv::PatternRows> played;  // audio side only
  kv::TraceWriter* trace = nullptr;

  static void onRow(void* self, uint16_t position, uint8_t pattern, uint16_t row) {
    auto& s = *static_cast<SongPosition*>(self);
    s.position = position;
    s.pattern = pattern;
    s.row = row;
    size_t index = (position % kv::OrderTableSize) * kv::PatternRows + row % kv::PatternRows;
    if (s.played.test(index)) s.looped = true;
    s.played.set(index);
    if (s.trace) s.trace->row(position, pattern, row);
  }
};

void showStatus(const SongPosition& song, unsigned songLength, double seconds, bool final) {
  static const bool terminal = isatty(STDERR_FILENO);
  if (!terminal && !final) return;
  int minutes = static_cast<int>(seconds / 60);
  std::fprintf(stderr, "%sposition %3u/%-3u pattern %3u row %2u  %d:%04.1f%s", terminal ? "\r" : "",
               song.position.load(), songLength, song.pattern.load(), song.row.load(), minutes,
               seconds - minutes * 60, final ? "\n" : "");
  std::fflush(stderr);
}

const char* loadError(uint16_t status) {
  switch (status) {
    case kv::LoadNoFile:
      return "cannot open the file";
    case kv::LoadNoMemory:
      return "not enough memory for its patterns";
    default:
      return "the file did not close";
  }
}

// Esc, q or Ctrl-C waiting on the terminal (waits up to timeoutMs).
bool stopKey(kv::TerminalConsole& console, int timeoutMs) {
  if (kv::interruptRequested().load()) return true;
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (!isatty(STDIN_FILENO) || poll(&in, 1, timeoutMs) <= 0) {
    if (!isatty(STDIN_FILENO)) SDL_Delay(static_cast<Uint32>(timeoutMs));
    return kv::interruptRequested().load();
  }
  int key = console.readKey();
  return key == KeyEscape || key == 'q' || key == 'Q' || key == kv::Console::EndOfInput;
}

struct LiveAudio {
  kv::AudioClock* clock;
  std::atomic<uint64_t> frames{0};
  static void callback(void* self, Uint8* stream, int bytes) {
    auto& live = *static_cast<LiveAudio*>(self);
    size_t frames = static_cast<size_t>(bytes) / 4;
    live.clock->produce(reinterpret_cast<int16_t*>(stream), frames);
    live.frames += frames;
  }
};

int playLive(kv::AudioClock& clock, const Options& options, const SongPosition& song,
             unsigned songLength) {
  if (SDL_Init(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "modplay: no audio: %s (try --wav FILE)\n", SDL_GetError());
    return 1;
  }
  LiveAudio live{&clock};
  SDL_AudioSpec want{}, have{};
  want.freq = static_cast<int>(RateHz);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = &LiveAudio::callback;
  want.userdata = &live;
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!device) {
    std::fprintf(stderr, "modplay: no audio device: %s (try --wav FILE)\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  kv::TerminalConsole console;  // keys one at a time, no echo; restores the terminal at the end
  SDL_PauseAudioDevice(device, 0);
  for (;;) {
    double seconds = static_cast<double>(live.frames.load()) / RateHz;
    showStatus(song, songLength, seconds, false);
    if (options.seconds > 0 && seconds >= options.seconds) break;
    if (stopKey(console, 100)) break;
  }
  SDL_CloseAudioDevice(device);  // waits for the callback to finish
  SDL_Quit();
  showStatus(song, songLength, static_cast<double>(live.frames.load()) / RateHz, true);
  return 0;
}

int renderWav(kv::AudioClock& clock, const Options& options, const SongPosition& song,
              unsigned songLength) {
  constexpr size_t Chunk = RateHz / 10;
  std::unique_ptr<int16_t[]> buffer(new int16_t[Chunk * 2]);
  double limit = options.seconds > 0 ? options.seconds : LongestRenderSeconds;
  uint64_t frames = 0, target = static_cast<uint64_t>(limit * RateHz);
  kv::installTerminalGuards();
  int step = 0;
  while (frames < target && !kv::interruptRequested().load()) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(Chunk, target - frames));
    clock.produce(buffer.get(), n);
    frames += n;
    if (options.seconds <= 0 && song.looped.load()) break;
    if (++step % 50 == 0) showStatus(song, songLength, double(frames) / RateHz, false);
  }
  showStatus(song, songLength, double(frames) / RateHz, true);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseOptions(argc, argv);
  std::filesystem::path path(options.module);
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::string name = path.filename().string();

  auto machine = std::make_unique<kv::BarePc>(kv::DefaultCardPort, folder);
  kv::Pc* pc = &machine->pc;
  auto player = std::make_unique<kv::PlayerData>();
  std::unique_ptr<kv::WavWriter> wav;
  std::unique_ptr<kv::TraceWriter> trace;
  try {
    if (!options.wavFile.empty()) wav = std::make_unique<kv::WavWriter>(options.wavFile, RateHz);
    if (!options.traceFile.empty()) {
      trace = std::make_unique<kv::TraceWriter>(options.traceFile);
      trace->attach(*pc);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "modplay: %s\n", e.what());
    return 1;
  }

  pc->dos.resize(pc->dos.programSegment(), kv::ProgramParagraphs);  // as the intro does
  kv::setUpCard(*player, *pc);
  kv::resetPlayer(*player);
  if (!kv::loadModule(*player, *pc, name.c_str())) {
    std::fprintf(stderr, "modplay: %s: %s\n", options.module.c_str(),
                 loadError(player->loader.LoadStatus));
    return 1;
  }
  SongPosition song;
  song.trace = trace.get();
  player->rowObserver = {&SongPosition::onRow, &song};
  unsigned songLength = player->module.SongLength;
  std::fprintf(stderr, "%s: %u channels, %u positions\n", options.module.c_str(),
               player->module.ChannelCount, songLength);

  kv::AudioClock clock(*pc, RateHz);
  if (wav) clock.setWavWriter(wav.get());
  kv::startPlayer(*player, *pc);
  int status = wav ? renderWav(clock, options, song, songLength)
                   : playLive(clock, options, song, songLength);
  kv::stopPlayer(*player, *pc);
  kv::freeModuleMemory(*player, *pc);
  kv::restoreTerminal();
  if (clock.failed()) {
    std::fprintf(stderr, "modplay: %s\n", clock.error().c_str());
    return 1;
  }
  if (wav && !wav->close()) {
    std::fprintf(stderr, "modplay: %s: write failed\n", options.wavFile.c_str());
    return 1;
  }
  return status;
}
