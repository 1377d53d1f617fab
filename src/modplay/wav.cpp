// --wav: one module rendered to a file as fast as the machine allows, to the song's end (the
// sample where it comes back to a row it has played) or --seconds, whichever comes first.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/exit_status.h"
#include "app/recordings.h"
#include "host/host.h"
#include "host/terminal/terminal_mode.h"
#include "modplay/playback.h"
#include "modplay/run.h"

namespace kv::modplay {

int renderWav(const Options& options) {
  const std::string& path = options.modules.front();
  if (std::string why = songFileProblem(path); !why.empty()) {
    std::fprintf(stderr, "modplay: %s: %s\n", path.c_str(), why.c_str());
    return ExitFailure;
  }
  // The outputs once the file is known to be a module: the trace first, which sees the song
  // loaded (once, for both its schedule and its playing); the WAV at the rate the card set-up
  // gives. Each stays under its temporary name until the end.
  Recordings rec;
  auto failed = [&](const std::string& why) {
    rec.discardAll();
    std::fprintf(stderr, "modplay: %s\n", why.c_str());
    return ExitFailure;
  };
  try {
    if (!options.traceFile.empty()) rec.trace = std::make_unique<TraceWriter>(options.traceFile);
  } catch (const std::exception& e) {
    return failed(e.what());
  }
  LoadedSong loaded = loadSong(path, rec.trace.get());
  if (!loaded.song) return failed(path + ": " + loaded.error);
  // The schedule's copy of the song is taken before the song plays; the schedule runs once the
  // song has started.
  const uint32_t voices = loaded.song->machine->pc.card.activeVoices();
  std::unique_ptr<ScheduleCopy> copy = copyForSchedule(*loaded.song);
  uint32_t cardRateHz = gf1::FrameClockHz / voices;
  try {
    rec.wav =
        std::make_unique<WavWriter>(options.wavFile, options.native ? cardRateHz : HostAudioRateHz);
  } catch (const std::exception& e) {
    return failed(e.what());
  }
  SongSchedule schedule;

  StatusPrinter printer(stderr);
  std::string error;
  bool interrupted = false;
  Status last;
  uint64_t clipped = 0, written = 0;
  {
    SongPlayback playback(*loaded.song, {HostAudioRateHz, options.native, options.loop,
                                         rec.trace.get(), options.gainDb, options.stereoPercent});
    schedule = runSchedule(*copy);
    playback.useSchedule(schedule);
    const uint32_t rateHz = playback.rateHz();
    const uint64_t limit = options.seconds > 0
                               ? static_cast<uint64_t>(std::floor(options.seconds * rateHz))
                               : UINT64_MAX;
    // A WAV buffer's worth (64 KB) a time, which the writer sends on without copying.
    const size_t chunk = WavWriter::BufferBytes / 4;
    std::vector<int16_t> buffer(chunk * 2);
    while (!playback.ended() && written < limit) {
      size_t frames = static_cast<size_t>(std::min<uint64_t>(chunk, limit - written));
      size_t song = playback.render(buffer.data(), frames);
      rec.wav->write(buffer.data(), song);
      written += song;
      if (error = rec.error(); !error.empty()) break;
      if (interruptRequested().load()) {
        interrupted = true;
        break;
      }
      if (printer.due()) printer.show(playback.status());
    }
    last = playback.status();
    clipped = playback.clippedSamples();
  }  // the player stops here, while the trace still listens

  if (!error.empty() || interrupted) {
    rec.discardAll();
    printer.message(interrupted ? "modplay: interrupted; " + options.wavFile + " not written"
                                : "modplay: " + error);
    return interrupted ? interruptedStatus(interruptSignal().load()) : ExitFailure;
  }
  printer.finish(last);
  if (clipped > 0)
    std::fprintf(stderr, "modplay: %llu samples clipped at --gain %g (%.3f%% of the song)\n",
                 static_cast<unsigned long long>(clipped), options.gainDb,
                 100.0 * double(clipped) / double(2 * std::max<uint64_t>(1, written)));
  std::vector<std::string> errors = rec.end(true);
  for (const std::string& e : errors) std::fprintf(stderr, "modplay: %s\n", e.c_str());
  return errors.empty() ? ExitOk : ExitFailure;
}

}  // namespace kv::modplay
