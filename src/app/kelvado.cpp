// kelvado: the intro on the virtual PC. Chooses the host back end from the options and the folder
// the virtual DOS sees, runs the program until it ends, draws the end screen from the text buffer
// into the terminal, then reports what went wrong on the way (failed writes, music not loaded).
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/card_port_setting.h"
#include "app/data_folder.h"
#include "app/desktop_notice.h"
#include "app/exit_status.h"
#include "app/numbers.h"
#include "app/recordings.h"
#include "app/user_folders.h"
#include "clock/audio_clock.h"
#include "control/startup.h"
#include "data/program.h"
#include "host/headless/headless_host.h"
#include "host/sdl/sdl_host.h"
#include "host/sdl/window_console.h"
#include "host/sdl/window_settings.h"
#include "host/terminal/progress.h"
#include "host/terminal/terminal_mode.h"
#include "host/terminal/text_screen.h"

#ifndef KV_DATA_FROM_PROGRAM
#define KV_DATA_FROM_PROGRAM ""
#endif
#ifndef KV_SOURCE_DIR
#define KV_SOURCE_DIR ""
#endif

namespace {

constexpr char Usage[] =
    "Usage: kelvado [options]\n"
    "The Kelvado party invitation intro. It asks two questions (is a Gravis\n"
    "UltraSound present, and at which port), then shows its pictures and pages\n"
    "while its music plays; Esc ends the show and leaves the credits screen.\n"
    "The questions and the credits are in the terminal when kelvado is started\n"
    "from one, else in the window. The music, kelvado.mod, is taken from the\n"
    "current folder when a module by that name is there, else the installed copy.\n"
    "\n"
    "Options:\n"
    "  --headless         no window and no sound device; virtual time, full speed\n"
    "  --frames N         end the show after its N-th frame (70 frames a second)\n"
    "  --capture DIR      save every frame as DIR/frame-NNNNNN.png (8-bit indexed)\n"
    "  --wav FILE         write the card's output to FILE (16-bit stereo, 48 kHz)\n"
    "  --trace FILE       write every card port access and every row tick to FILE\n"
    "  --video FILE       write the show's frames and sound to a video (ffmpeg)\n"
    "  --video-scale N    video frames N times 320x200, shown at 4:3 (1 to 8; 4)\n"
    "  --video-quality Q  fast (the default), good or best: smaller takes longer\n"
    "  --fullscreen       start in full screen\n"
    "  --scale N          window size N times 320x240 (at most what fits)\n"
    "  --console WHERE    window or terminal: where the questions and credits go\n"
    "                     (the window when standard input is no terminal, pipe\n"
    "                     or file, as when started from a desktop menu)\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
    "\n"
    "Keys in the window:\n"
    "  Esc                end the show (at a question: the answer no)\n"
    "  Ctrl+Q             quit to the credits screen\n"
    "  F1                 show or hide the keys' help over the picture\n"
    "  F11, Alt+Enter     full screen and back (f too, during the show)\n"
    "  Pause, p, Space    pause and resume the show\n"
    "  m                  mute and unmute, during the show\n"
    "  + and -            volume up and down, during the show\n"
    "  F12, Ctrl+F5       screenshot as the PC has it (320x200, paletted)\n"
    "  Shift+F12          screenshot at 4:3 (1600x1200)\n"
    "Screenshots, kelvado-NNNN.png, go to the current folder when kelvado runs in\n"
    "a terminal, else to kelvado/ in the pictures folder (~/Pictures/kelvado);\n"
    "the title names the file. The window keeps its size, place, full screen and\n"
    "volume in $XDG_CONFIG_HOME/kelvado/window.conf (~/.config/kelvado/...).\n"
    "Ctrl-C in the terminal ends the show as Esc does (exit status 130).\n"
    "\n"
    "Environment: ULTRASND sets the emulated card's port (for example\n"
    "ULTRASND=240,1,1,5,5; 220h when unset); NO_COLOR turns off colours.\n";

// --video-quality: libx264's preset and constant rate factor for each name.
struct VideoQuality {
  const char* name;
  const char* preset;
  int crf;
};
constexpr VideoQuality VideoQualities[] = {
    {"fast", "ultrafast", 16}, {"good", "veryfast", 16}, {"best", "slow", 14}};

// Where the questions and the end screen go.
enum class ConsoleChoice { Default, Window, Terminal };

struct Options {
  kv::HostOptions host;
  ConsoleChoice console = ConsoleChoice::Default;
  std::string wavFile;
  std::string traceFile;
  std::string videoFile;
  kv::VideoOptions video;
};

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "kelvado: %s\nTry 'kelvado --help' for more information.\n",
               message.c_str());
  std::exit(kv::ExitUsage);
}

uint64_t positiveNumber(const char* text, const char* option) {
  std::optional<uint64_t> n = kv::positiveNumber(text);
  if (!n) usageError(std::string(option) + " needs a positive whole number, not '" + text + "'");
  return *n;
}

Options parseOptions(int argc, char** argv) {
  enum {
    Headless = 256,
    Frames,
    Capture,
    Wav,
    Trace,
    Video,
    VideoScale,
    VideoQualityOption,
    Fullscreen,
    Scale,
    ConsoleOption
  };
  static const option longOptions[] = {
      {"headless", no_argument, nullptr, Headless},
      {"frames", required_argument, nullptr, Frames},
      {"capture", required_argument, nullptr, Capture},
      {"wav", required_argument, nullptr, Wav},
      {"trace", required_argument, nullptr, Trace},
      {"video", required_argument, nullptr, Video},
      {"video-scale", required_argument, nullptr, VideoScale},
      {"video-quality", required_argument, nullptr, VideoQualityOption},
      {"fullscreen", no_argument, nullptr, Fullscreen},
      {"scale", required_argument, nullptr, Scale},
      {"console", required_argument, nullptr, ConsoleOption},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0}};
  Options options;
  opterr = 0;
  // The leading ':' tells a missing value (':') from an unknown option ('?').
  for (int c; (c = getopt_long(argc, argv, ":hV", longOptions, nullptr)) != -1;) {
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
      case VideoScale: {
        uint64_t scale = positiveNumber(optarg, "--video-scale");
        if (scale > kv::MaxVideoScale) usageError("--video-scale must be 1 to 8");
        options.video.scale = static_cast<int>(scale);
        break;
      }
      case VideoQualityOption: {
        const VideoQuality* chosen = nullptr;
        for (const VideoQuality& q : VideoQualities)
          if (std::strcmp(optarg, q.name) == 0) chosen = &q;
        if (!chosen)
          usageError(std::string("--video-quality is fast, good or best, not '") + optarg + "'");
        options.video.preset = chosen->preset;
        options.video.quality = chosen->crf;
        break;
      }
      case Fullscreen:
        options.host.fullscreen = true;
        break;
      case Scale: {
        uint64_t scale = positiveNumber(optarg, "--scale");
        if (scale > 16) usageError("--scale must be 1 to 16");
        options.host.scale = static_cast<int>(scale);
        break;
      }
      case ConsoleOption:
        if (std::strcmp(optarg, "window") == 0)
          options.console = ConsoleChoice::Window;
        else if (std::strcmp(optarg, "terminal") == 0)
          options.console = ConsoleChoice::Terminal;
        else
          usageError(std::string("--console is window or terminal, not '") + optarg + "'");
        break;
      case 'h':
        std::fputs(Usage, stdout);
        std::exit(0);
      case 'V':
        std::printf("kelvado %s\n", KV_VERSION);
        std::exit(0);
      case ':':
        usageError(std::string("option needs a value: ") + argv[optind - 1]);
      default:
        usageError(optopt ? std::string("unknown option: -") + static_cast<char>(optopt)
                          : std::string("unknown option: ") + argv[optind - 1]);
    }
  }
  if (optind < argc) usageError(std::string("unexpected argument: ") + argv[optind]);
  if (options.host.headless && options.console == ConsoleChoice::Window)
    usageError("--console window needs the window, which --headless leaves out");
  return options;
}

// The window is the console when asked for, or by default when standard input is none of a
// terminal, a pipe or a file: /dev/null, as a desktop starts programs. Headless runs have none.
bool consoleInWindow(const Options& options) {
  if (options.host.headless || options.console == ConsoleChoice::Terminal) return false;
  if (options.console == ConsoleChoice::Window) return true;
  struct stat input {};
  if (fstat(STDIN_FILENO, &input) != 0) return true;
  return !isatty(STDIN_FILENO) && !S_ISFIFO(input.st_mode) && !S_ISREG(input.st_mode);
}

// Started as a desktop starts a program: the window is the console and standard error reaches no
// terminal either. A line that no window can show then goes to the desktop (desktop_notice.h).
bool startedFromDesktop(const Options& options) {
  return consoleInWindow(options) && !isatty(STDERR_FILENO);
}

// A line for the user, when kelvado ends before a window could show it.
void reportEarly(const Options& options, const std::string& line) {
  std::fprintf(stderr, "kelvado: %s\n", line.c_str());
  if (startedFromDesktop(options)) kv::noticeOnDesktop(line);
}

// Standard input, output and error are opened on /dev/null when they were closed, so that no
// file the program opens takes their place. Returns true when standard output was closed.
bool guardStandardStreams() {
  bool outputClosed = fcntl(STDOUT_FILENO, F_GETFD) < 0;
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
  return outputClosed;
}

// Why the music did not load, after a yes at the card question; empty when it did (or when no
// card was asked for).
std::string musicProblem(const kv::Program& program, const std::filesystem::path& folder) {
  if (program.show.CardInUse || program.player.loader.LoadStatus == kv::LoadOk) return {};
  std::filesystem::path file = folder / kv::ModuleFileName;
  std::error_code ec;
  if (program.player.loader.LoadStatus == kv::LoadNoMemory)
    return file.string() + " does not fit in the PC's 640 KB of memory";
  if (!std::filesystem::exists(file, ec))
    return std::string(kv::ModuleFileName) + " was not found in " + folder.string();
  if (!std::filesystem::is_regular_file(file, ec)) return file.string() + " is not a file";
  if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
    std::fclose(f);
    return file.string() + " could not be read";
  }
  return file.string() + ": " + std::strerror(errno);
}

}  // namespace

int main(int argc, char** argv) {
  kv::installTerminalGuards();
  bool outputClosed = guardStandardStreams();
  Options options = parseOptions(argc, argv);
  kv::CardPortSetting card = kv::cardPortSetting(std::getenv("ULTRASND"), kv::PortTable);
  if (!card.warning.empty()) std::fprintf(stderr, "kelvado: %s\n", card.warning.c_str());
  if (!options.host.captureDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.host.captureDir, ec);
    if (ec) {
      std::fprintf(stderr, "kelvado: %s: %s\n", options.host.captureDir.c_str(),
                   ec.message().c_str());
      return kv::ExitFailure;
    }
  }
  const kv::MusicFolder music = kv::chooseDataFolder(
      kv::ModuleFileName, kv::dataFolders(KV_DATA_FROM_PROGRAM, KV_SOURCE_DIR));
  const std::filesystem::path& folder = music.folder;

  if (!options.host.headless) {
    options.host.settingsFile =
        kv::windowSettingsPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")).string();
    // From a terminal, screenshots land where the user works; from a desktop menu (no
    // terminal, the current folder most likely $HOME), in the pictures folder.
    if (consoleInWindow(options)) {
      std::filesystem::path pictures = kv::picturesFolder();
      if (!pictures.empty()) options.host.screenshotDir = (pictures / "kelvado").string();
    }
  }

  std::unique_ptr<kv::Host> host;
  kv::SdlHost* window = nullptr;
  try {
    if (options.host.headless) {
      host = std::make_unique<kv::HeadlessHost>(options.host);
    } else {
      auto sdl = std::make_unique<kv::SdlHost>(options.host);
      window = sdl.get();
      host = std::move(sdl);
    }
  } catch (const kv::HostUnavailable& e) {
    reportEarly(options, e.what());
    return kv::ExitFailure;
  }

  std::vector<std::string> errors;
  int exitCode = 0;
  {
    // Without a terminal, the questions and the end screen are in the window's text mode; the
    // lines that go to standard error are shown there too, below the end screen.
    std::unique_ptr<kv::WindowConsole> windowConsole;
    std::unique_ptr<kv::TerminalConsole> terminalConsole;
    kv::Console* console = nullptr;
    std::vector<std::string> windowLines;
    if (consoleInWindow(options)) {
      windowConsole = std::make_unique<kv::WindowConsole>(*window);
      console = windowConsole.get();
    } else {
      terminalConsole = std::make_unique<kv::TerminalConsole>();
      console = terminalConsole.get();
    }
    // Every line meant for the user: standard error, and where the window is the console, the
    // window (before the show above the first question, during it over the picture).
    host->say = [&windowConsole](const std::string& line) {
      std::fprintf(stderr, "kelvado: %s\n", line.c_str());
      if (windowConsole) windowConsole->say(line);
    };
    if (!card.warning.empty()) host->say(card.warning);
    if (!music.note.empty()) host->say(music.note);
    auto pc = std::make_unique<kv::Pc>(*host, *console, card.port, folder);
    kv::Recordings rec;
    kv::ProgressLine progress(stderr, options.videoFile, options.host.frames, kv::FramesPerSecond);
    try {
      if (!options.videoFile.empty()) {
        rec.video = std::make_unique<kv::VideoWriter>(options.videoFile, options.video);
        host->onFrame = [&video = *rec.video, &progress](const kv::Vga& vga) {
          video.frame(vga);
          progress.update(video.framesWritten());
        };
      }
      if (!options.wavFile.empty()) rec.wav = std::make_unique<kv::WavWriter>(options.wavFile);
      if (!options.traceFile.empty()) {
        rec.trace = std::make_unique<kv::TraceWriter>(options.traceFile);
        rec.trace->attach(*pc);
      }
    } catch (const std::exception& e) {
      rec.discardAll();
      std::fprintf(stderr, "kelvado: %s\n", e.what());
      return kv::ExitFailure;
    }
    // A recording that cannot be written ends the run.
    host->stopWhen = [&rec] { return rec.failed(); };
    kv::AudioClock clock(*pc, kv::HostAudioRateHz);
    // Headless with nothing recorded or traced, nobody hears the card: no mixing, no resampling.
    clock.setUnheard(options.host.headless && !rec.any());
    auto program = std::make_unique<kv::Program>(*pc);
    if (rec.trace) rec.trace->observeRows(program->player);
    host->start(*pc, [&clock, &rec](int16_t* stereo, size_t frames) {
      clock.produce(stereo, frames);
      if (rec.wav) rec.wav->write(stereo, frames);
      if (rec.video) rec.video->sound(stereo, frames);
    });
    try {
      kv::runProgram(*program);
    } catch (const kv::ProgramExit& end) {
      exitCode = end.code;
    } catch (const std::exception& e) {
      host->stop();
      kv::restoreTerminal();
      rec.discardAll();
      progress.clear();
      reportEarly(options, e.what());
      return kv::ExitFailure;
    }
    if (windowConsole) {
      window->stopSound();  // the window stays for the end screen
    } else {
      host->stop();
      kv::restoreTerminal();
    }
    progress.clear();

    if (terminalConsole) {
      std::string screen = kv::renderTextScreen(pc->vga.textBuffer.data(), pc->vga.cursorRow(),
                                                kv::screenStyleFor(STDOUT_FILENO));
      errno = 0;
      int outputError = terminalConsole->writeError();
      if ((std::fwrite(screen.data(), 1, screen.size(), stdout) != screen.size() ||
           std::fflush(stdout) != 0) &&
          !outputError)
        outputError = errno ? errno : EIO;
      if (outputClosed) outputError = EBADF;
      if (outputError)
        errors.push_back(std::string("standard output: ") + std::strerror(outputError));
    }

    // A run that ended early by Esc or Ctrl-C keeps what it recorded up to then.
    for (std::string& error : rec.end(host->error().empty(), [&] {
           progress.say(options.videoFile + ": finishing the video (Ctrl-C again stops at once)");
         }))
      errors.push_back(std::move(error));
    progress.clear();
    errors.push_back(host->error());
    if (clock.failed()) errors.push_back(clock.error());
    std::string noMusic = musicProblem(*program, folder);
    if (!noMusic.empty()) {
      std::fprintf(stderr, "kelvado: no music: %s\n", noMusic.c_str());
      windowLines.push_back("kelvado: no music: " + noMusic);
    }
    if (windowConsole) {
      for (const std::string& error : errors)
        if (!error.empty()) windowLines.push_back("kelvado: " + error);
      // A run that --frames ends is a script's: it does not wait for a key.
      if (options.host.frames == 0) windowConsole->holdEndScreen(pc->vga, windowLines);
      host->stop();
    }
  }
  for (const std::string& error : errors) {
    if (error.empty()) continue;
    std::fprintf(stderr, "kelvado: %s\n", error.c_str());
    exitCode = kv::ExitFailure;
  }
  // Ctrl-C (or Ctrl-\, SIGTERM, SIGHUP) ends the show as Esc does, and says so in the status, as
  // modplay does.
  if (exitCode == kv::ExitOk && kv::interruptRequested().load()) exitCode = kv::InterruptedStatus;
  return exitCode;
}
