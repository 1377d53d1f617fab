// kelvado: the intro on the virtual PC. Chooses the host back end from the options, runs the
// program until it ends, then draws the end screen from the text buffer into the terminal.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/trace.h"
#include "control/startup.h"
#include "data/program.h"
#include "platform/audio_clock.h"
#include "platform/headless/headless_host.h"
#include "platform/host/terminal.h"
#include "platform/host/video_writer.h"
#include "platform/sdl/sdl_host.h"
#include "platform/wav_writer.h"

namespace {

constexpr char Usage[] =
    "Usage: kelvado [options]\n"
    "The Kelvado party invitation intro. Answer the two questions in the terminal\n"
    "(is a Gravis UltraSound present, and at which port), then watch; Esc ends it.\n"
    "Run it in the folder that holds kelvado.mod.\n"
    "\n"
    "  --headless       no window and no audio device; virtual time, as fast as possible\n"
    "  --frames N       press Esc once the show has drawn its N-th frame (70 frames a second)\n"
    "  --capture DIR    save every frame as DIR/frame-NNNNNN.png (8-bit indexed)\n"
    "  --wav FILE       write the card's output to FILE (16-bit stereo, 48 kHz)\n"
    "  --trace FILE     write every card port access and every row tick to FILE\n"
    "  --video FILE     write the show's frames and sound to a video file (needs ffmpeg)\n"
    "  --fullscreen     start in full screen (Alt+Enter toggles it)\n"
    "  --scale N        window size as N times 320x240\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Keys in the window: Esc ends the show, Alt+Enter toggles full screen,\n"
    "F12 saves a screenshot (kelvado-NNNN.png) in the current folder.\n"
    "The emulated card answers at the port named by ULTRASND (for example\n"
    "ULTRASND=240,1,1,5,5), at 220h when it is unset.\n";

struct Options {
  kv::HostOptions host;
  std::string wavFile;
  std::string traceFile;
  std::string videoFile;
};

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "kelvado: %s\nTry 'kelvado --help' for more information.\n",
               message.c_str());
  std::exit(2);
}

uint64_t positiveNumber(const char* text, const char* option) {
  char* end = nullptr;
  errno = 0;
  unsigned long long n = std::strtoull(text, &end, 10);
  if (!*text || *end || errno || n == 0 || text[0] == '-')
    usageError(std::string(option) + " needs a positive whole number, not '" + text + "'");
  return n;
}

Options parseOptions(int argc, char** argv) {
  enum { Headless = 256, Frames, Capture, Wav, Trace, Video, Fullscreen, Scale, Help, Version };
  static const option longOptions[] = {{"headless", no_argument, nullptr, Headless},
                                       {"frames", required_argument, nullptr, Frames},
                                       {"capture", required_argument, nullptr, Capture},
                                       {"wav", required_argument, nullptr, Wav},
                                       {"trace", required_argument, nullptr, Trace},
                                       {"video", required_argument, nullptr, Video},
                                       {"fullscreen", no_argument, nullptr, Fullscreen},
                                       {"scale", required_argument, nullptr, Scale},
                                       {"help", no_argument, nullptr, Help},
                                       {"version", no_argument, nullptr, Version},
                                       {nullptr, 0, nullptr, 0}};
  Options options;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
    switch (c) {
      case Headless:
        options.host.headless = true;
        break;
      case Frames:
        options.host.frames = positiveNumber(optarg, "--frames");
        break;
      case Capture:
        options.host.captureDir = optarg;
        break;
      case Wav:
        options.wavFile = optarg;
        break;
      case Trace:
        options.traceFile = optarg;
        break;
      case Video:
        options.videoFile = optarg;
        break;
      case Fullscreen:
        options.host.fullscreen = true;
        break;
      case Scale: {
        uint64_t scale = positiveNumber(optarg, "--scale");
        if (scale > 16) usageError("--scale must be 1 to 16");
        options.host.scale = static_cast<int>(scale);
        break;
      }
      case Help:
        std::fputs(Usage, stdout);
        std::exit(0);
      case Version:
        std::printf("kelvado %s\n", KV_VERSION);
        std::exit(0);
      default:
        usageError(optopt ? std::string("option needs a value: ") + argv[optind - 1]
                          : std::string("unknown option: ") + argv[optind - 1]);
    }
  }
  if (optind < argc) usageError(std::string("unexpected argument: ") + argv[optind]);
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseOptions(argc, argv);
  if (!options.host.captureDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.host.captureDir, ec);
    if (ec) {
      std::fprintf(stderr, "kelvado: %s: %s\n", options.host.captureDir.c_str(),
                   ec.message().c_str());
      return 1;
    }
  }

  std::unique_ptr<kv::Host> host;
  try {
    if (options.host.headless)
      host = std::make_unique<kv::HeadlessHost>(options.host);
    else
      host = std::make_unique<kv::SdlHost>(options.host);
  } catch (const kv::HostUnavailable& e) {
    std::fprintf(stderr, "kelvado: %s\n", e.what());
    return 1;
  }

  int exitCode = 0;
  {
    kv::TerminalConsole console;
    auto pc = std::make_unique<kv::Pc>(*host, console,
                                       kv::cardPortFromEnvironment(std::getenv("ULTRASND")));
    std::unique_ptr<kv::WavWriter> wav;
    std::unique_ptr<kv::TraceWriter> trace;
    std::unique_ptr<kv::VideoWriter> video;
    try {
      if (!options.videoFile.empty()) {
        video = std::make_unique<kv::VideoWriter>(options.videoFile);
        host->onFrame = [&video](const kv::Vga& vga) { video->frame(vga); };
      }
      if (!options.wavFile.empty()) wav = std::make_unique<kv::WavWriter>(options.wavFile);
      if (!options.traceFile.empty()) {
        trace = std::make_unique<kv::TraceWriter>(options.traceFile);
        trace->attach(*pc);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kelvado: %s\n", e.what());
      return 1;
    }
    kv::AudioClock clock(*pc, kv::HostAudioRateHz);
    if (wav) clock.setWavWriter(wav.get());
    auto program = std::make_unique<kv::Program>(*pc);
    if (trace) trace->observeRows(program->player);
    host->start(*pc, [&clock, &video](int16_t* stereo, size_t frames) {
      clock.produce(stereo, frames);
      if (video) video->sound(stereo, frames);
    });
    try {
      kv::runProgram(*program);
    } catch (const kv::ProgramExit& end) {
      exitCode = end.code;
    } catch (const std::exception& e) {
      host->stop();
      kv::restoreTerminal();
      std::fprintf(stderr, "kelvado: %s\n", e.what());
      return 1;
    }
    host->stop();
    kv::restoreTerminal();
    std::string screen =
        kv::renderTextScreen(pc->vga.textBuffer.data(), pc->vga.cursorRow(), isatty(STDOUT_FILENO));
    std::fwrite(screen.data(), 1, screen.size(), stdout);
    std::fflush(stdout);
    if (video) {
      std::string error = video->finish();
      if (!error.empty()) {
        std::fprintf(stderr, "kelvado: %s\n", error.c_str());
        exitCode = 1;
      }
    }
    if (!host->error().empty()) {
      std::fprintf(stderr, "kelvado: %s\n", host->error().c_str());
      exitCode = 1;
    }
    if (clock.failed()) {
      std::fprintf(stderr, "kelvado: %s\n", clock.error().c_str());
      exitCode = 1;
    }
  }
  return exitCode;
}
