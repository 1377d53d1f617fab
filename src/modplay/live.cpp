// Live: the modules one after another on the audio device, with the keys and the status line.
// Thread rules: the audio device's callback runs SongPlayback::render (the card, the timer
// interrupts, the player and its row observer) on SDL's audio thread; the foreground reads the
// keys, sends seeks and draws the status line, taking the interrupt lock for what it reads.
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "app/exit_status.h"
#include "app/recordings.h"
#include "host/host.h"
#include "host/sdl/sdl_audio.h"
#include "host/terminal/key_reader.h"
#include "host/terminal/terminal_mode.h"
#include "modplay/keys.h"
#include "modplay/playback.h"
#include "modplay/run.h"

namespace kv::modplay {

namespace {

constexpr int KeyWaitMs = 1000 / StatusPrinter::MaxUpdatesPerSecond;
constexpr int DeviceFrames = 1024;
constexpr double SeekSeconds = 10;
constexpr double VolumeStepDb = 2, QuietestDb = -40, LoudestDb = 40;
constexpr int StereoStep = 25;

enum class SongEnd { Finished, Next, Previous, NextSong, PreviousSong, Quit, Failed };

// The device stays open from the first song to the last; it plays the song set here, or silence
// between songs.
struct DeviceFeed {
  std::mutex lock;
  SongPlayback* playback = nullptr;

  void set(SongPlayback* p) {
    std::lock_guard hold(lock);
    playback = p;
  }
};

void audioCallback(void* self, Uint8* stream, int bytes) {
  auto& feed = *static_cast<DeviceFeed*>(self);
  std::lock_guard hold(feed.lock);
  if (feed.playback)
    feed.playback->render(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(bytes) / 4);
  else
    std::fill_n(stream, bytes, Uint8(0));
}

struct Session {
  Session(const SdlAudio& s, const Options& o, StatusPrinter& p) : sdl(s), options(o), printer(p) {}
  const SdlAudio& sdl;  // loaded for the live run
  const Options& options;
  DeviceFeed feed;
  SDL_AudioDeviceID device = 0;
  StatusPrinter& printer;
  KeyReader keys{STDIN_FILENO};
  bool keyboard = false;  // keys come from standard input
  TraceWriter* trace = nullptr;
  std::string error;  // why the run failed: a failed write
  // Kept from song to song.
  double gainDb = DefaultGainDb;
  int stereo = DefaultStereoPercent;
  int repeat = 0;
  uint32_t muted = 0;  // bit n: channel n + 1
  bool showVoices = false;
};

std::string songHeader(const Song& song, const SongSchedule& schedule, size_t index, size_t count) {
  const PlayerData& player = *song.player;
  char text[400];
  double seconds = double(schedule.lengthFrames(HostAudioRateHz)) / HostAudioRateHz;
  std::string title = songTitle(player);
  if (!title.empty()) title = " \"" + title + "\",";
  std::snprintf(text, sizeof text, "[%zu/%zu] %s:%s %s, %u ch, %u pos, %s%s", index + 1, count,
                song.path.c_str(), title.c_str(), layoutName(player).c_str(),
                unsigned(player.module.ChannelCount), unsigned(player.module.SongLength),
                schedule.ended ? "" : "over ", formatDuration(seconds).c_str());
  return text;
}

// The width help lines wrap at: the terminal's, or whole lines elsewhere.
int helpWidth(const StatusPrinter& printer) {
  return printer.terminal() ? terminalWidth(fileno(stderr)) : 1000;
}

// Plays subsong `n` of a loaded song until its end, a key or a signal.
SongEnd playSong(Session& session, Song& song, const std::vector<Subsong>& subsongs, size_t n) {
  const Options& options = session.options;
  const Subsong& sub = subsongs[n];
  SongPlayback playback(
      song, sub.schedule,
      {options.rateHz, false, session.repeat, session.trace, session.gainDb, session.stereo,
       session.muted, n == 0 ? options.startOrder : sub.firstOrder,
       n == 0 ? nullptr : &sub.before});
  const SdlAudio& sdl = session.sdl;
  const SDL_AudioDeviceID device = session.device;
  session.feed.set(&playback);
  sdl.pauseAudioDevice(device, 0);
  bool paused = false;
  SongEnd end = SongEnd::Finished;
  for (;;) {
    Key key{KeyKind::None};
    if (session.keyboard) {
      key = session.keys.read(KeyWaitMs);
      if (key.kind == KeyKind::EndOfInput) session.keyboard = false;  // play on without keys
    } else {
      sdl.delay(KeyWaitMs);
    }
    Command command = commandFor(key);
    if (interruptRequested().load() || command == Command::Quit) {
      end = SongEnd::Quit;
      break;
    }
    if (command == Command::NextFile || command == Command::PreviousFile) {
      end = command == Command::NextFile ? SongEnd::Next : SongEnd::Previous;
      break;
    }
    if ((command == Command::NextSubsong && n + 1 < subsongs.size()) ||
        (command == Command::PreviousSubsong && n > 0)) {
      end = command == Command::NextSubsong ? SongEnd::NextSong : SongEnd::PreviousSong;
      break;
    }
    if (command == Command::Pause) {
      paused = !paused;
      sdl.pauseAudioDevice(device, paused ? 1 : 0);
    }
    switch (command) {
      case Command::NextPosition:
        playback.seek(1);
        break;
      case Command::PreviousPosition:
        playback.seek(-1);
        break;
      case Command::On10Seconds:
        playback.seekSeconds(SeekSeconds);
        break;
      case Command::Back10Seconds:
        playback.seekSeconds(-SeekSeconds);
        break;
      case Command::VolumeUp:
      case Command::VolumeDown:
        session.gainDb = std::clamp(
            session.gainDb + (command == Command::VolumeUp ? VolumeStepDb : -VolumeStepDb),
            QuietestDb, LoudestDb);
        playback.setGainDb(session.gainDb);
        break;
      case Command::StereoNarrower:
      case Command::StereoWider:
        session.stereo = std::clamp(
            session.stereo + (command == Command::StereoWider ? StereoStep : -StereoStep), 0, 100);
        playback.setStereo(session.stereo);
        break;
      case Command::ToggleChannel:
        session.muted ^= 1u << (key.ch - '1');
        playback.toggleChannel(key.ch - '1');
        break;
      case Command::ToggleLoop:
        session.repeat = playback.loop() ? 0 : RepeatForever;
        playback.setLoop(session.repeat != 0);
        break;
      case Command::ToggleVoices:
        session.showVoices = !session.showVoices;
        break;
      case Command::Help:
        for (std::string_view line : HelpLines)
          for (const std::string& part :
               wrapped(line, helpWidth(session.printer), line.starts_with("  ") ? 16 : 0))
            session.printer.message(part);
        break;
      default:
        break;
    }
    if (std::string why = playback.error(); !why.empty()) {
      session.error = why;
      end = SongEnd::Failed;
      break;
    }
    if (session.trace && session.trace->failed()) {
      session.error = session.trace->error();
      end = SongEnd::Failed;
      break;
    }
    if (playback.ended()) {
      sdl.delay(static_cast<Uint32>(1000 * DeviceFrames / options.rateHz + 1));  // the last buffer
      break;
    }
    if (options.seconds > 0 &&
        double(playback.framesRendered()) / playback.rateHz() >= options.seconds)
      break;
    if (session.printer.due()) {
      Status status = playback.status(session.showVoices);
      status.paused = paused;
      status.subsong = unsigned(n);
      status.subsongs = unsigned(subsongs.size());
      session.printer.show(status);
    }
  }
  session.feed.set(nullptr);  // waits for the callback to finish with the song
  Status last = playback.status();
  last.subsong = unsigned(n);
  last.subsongs = unsigned(subsongs.size());
  session.printer.finish(last);
  return end;
}

}  // namespace

int playLive(const Options& options) {
  // The device first: without one the run says so before anything else, once.
  auto noDevice = [](const char* why) {
    std::fprintf(stderr, "modplay: no audio device: %s (try --wav FILE)\n", why);
    return ExitFailure;
  };
  std::string why;
  const SdlAudio* sdl = loadSdlAudio(why);
  if (!sdl) return noDevice(why.c_str());
  sdl->setHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the terminal guards take the signals
  if (sdl->init(0) != 0) return noDevice(sdl->getError());
  StatusPrinter printer(stderr);
  Session session{*sdl, options, printer};
  session.device =
      openAudioDevice(*sdl, options.rateHz, DeviceFrames, &audioCallback, &session.feed);
  if (!session.device) {
    int status = noDevice(sdl->getError());
    sdl->quit();
    return status;
  }
  session.gainDb = options.gainDb;
  session.stereo = options.stereoPercent;
  session.repeat = options.repeat;
  session.muted = options.muted;
  session.keyboard = enterKeyMode(STDIN_FILENO) || !isatty(STDIN_FILENO);
  Recordings rec;                // the trace, when asked for
  std::unique_ptr<Song> traced;  // the machine the trace is attached to, kept until it finishes
  bool runFailed = false;        // a failed write: earlier files stay as they were
  int status = 0;
  const std::vector<std::string> modules = playOrder(options);
  const size_t count = modules.size();
  size_t index = 0;
  bool backwards = false;
  while (index < count) {
    const std::string& path = modules[index];
    if (std::string problem = songFileProblem(path); !problem.empty()) {
      printer.message("modplay: " + path + ": " + problem);
      status = 1;
      if (backwards && index > 0) {
        --index;
      } else {
        backwards = false;
        ++index;
      }
      continue;
    }
    if (!options.traceFile.empty() && !rec.trace) {  // opened once the file is a module
      try {
        rec.trace = std::make_unique<TraceWriter>(options.traceFile);
      } catch (const std::exception& e) {
        printer.message(std::string("modplay: ") + e.what());
        status = ExitFailure;
        break;
      }
      session.trace = rec.trace.get();
    }
    // Loaded once: the schedule runs on a copy, the song plays on its own machine.
    LoadedSong loaded = loadSong(path, session.trace);
    if (!loaded.song) {
      printer.message("modplay: " + path + ": " + loaded.error);
      status = 1;
      ++index;
      continue;
    }
    if (std::string problem = startProblem(*loaded.song, options.startOrder); !problem.empty()) {
      printer.message("modplay: " + path + ": " + problem);
      status = 1;
      ++index;
      continue;
    }
    const std::vector<Subsong> subsongs = findSubsongs(*loaded.song);
    size_t n = options.subsong == AllSubsongs ? 0 : size_t(options.subsong - 1);
    if (n >= subsongs.size()) {
      printer.message("modplay: " + path + ": --subsong " + std::to_string(options.subsong) +
                      ": the order list holds " + std::to_string(subsongs.size()) + " song" +
                      (subsongs.size() == 1 ? "" : "s"));
      status = 1;
      ++index;
      continue;
    }
    for (const std::string& part : wrapped(
             songHeader(*loaded.song, subsongs[n].schedule, index, count), helpWidth(printer), 4))
      printer.message(part);
    SongEnd end = SongEnd::Finished;
    for (;;) {
      end = playSong(session, *loaded.song, subsongs, n);
      if (end == SongEnd::NextSong ||
          (end == SongEnd::Finished && options.subsong == AllSubsongs && n + 1 < subsongs.size()))
        ++n;
      else if (end == SongEnd::PreviousSong)
        --n;
      else
        break;
    }
    if (session.trace) traced = std::move(loaded.song);
    if (end == SongEnd::Quit) break;
    if (end == SongEnd::Failed) {
      printer.message("modplay: " + session.error);
      status = ExitFailure;
      runFailed = true;
      break;
    }
    backwards = end == SongEnd::Previous;
    if (backwards)
      index = index > 0 ? index - 1 : 0;
    else
      ++index;
  }
  sdl->closeAudioDevice(session.device);
  sdl->quit();
  restoreTerminal();
  if (runFailed) {
    rec.discardAll();  // its error is told already
  } else {
    for (const std::string& e : rec.end(true)) {
      std::fprintf(stderr, "modplay: %s\n", e.c_str());
      status = ExitFailure;
    }
  }
  if (interruptRequested().load() && status == 0)
    status = interruptedStatus(interruptSignal().load());
  return status;
}

}  // namespace kv::modplay
