// --wav: modules rendered to files (or one to standard output) as fast as the machine allows, to
// the song's end (the sample where it comes back to a row it has played, after --repeat more
// times) or --seconds, whichever comes first.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/exit_status.h"
#include "app/recordings.h"
#include "host/host.h"
#include "host/terminal/terminal_mode.h"
#include "modplay/outputs.h"
#include "modplay/playback.h"
#include "modplay/run.h"

namespace kv::modplay {

namespace {

// One module to `output` ("-": standard output).
int renderOne(const Options& options, const std::string& path, const std::string& output) {
  const bool stream = output == "-";
  const std::string outputName = stream ? "standard output" : output;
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
  if (std::string why = startProblem(*loaded.song, options.startOrder); !why.empty())
    return failed(path + ": " + why);
  // The schedule's copy of the song is taken before the song plays; the schedule runs once the
  // song has started.
  const uint32_t voices = loaded.song->machine->pc.card.activeVoices();
  std::unique_ptr<ScheduleCopy> copy = copyForSchedule(*loaded.song);
  uint32_t cardRateHz = gf1::FrameClockHz / voices;
  const uint32_t fileRateHz = options.native ? cardRateHz : options.rateHz;
  try {
    rec.wav = stream ? std::make_unique<WavWriter>(OutputFile::StandardOutput{}, fileRateHz)
                     : std::make_unique<WavWriter>(output, fileRateHz);
  } catch (const std::exception& e) {
    return failed(e.what());
  }
  // The songs to render: the first, whose schedule runs on the copy once the song has started;
  // or subsongs, found first.
  std::vector<Subsong> subsongs;
  if (options.subsong != 1) {
    subsongs = findSubsongs(*loaded.song);
    if (options.subsong > int(subsongs.size()))
      return failed(path + ": --subsong " + std::to_string(options.subsong) +
                    ": the order list holds " + std::to_string(subsongs.size()) + " song" +
                    (subsongs.size() == 1 ? "" : "s"));
  }
  const size_t first =
      options.subsong == AllSubsongs ? 0 : size_t(std::max(1, options.subsong) - 1);
  const size_t end = options.subsong == AllSubsongs ? subsongs.size() : first + 1;
  const uint64_t limit = options.seconds > 0
                             ? static_cast<uint64_t>(std::floor(options.seconds * fileRateHz))
                             : UINT64_MAX;
  // The most a song of `song` frames writes: its length for each time it plays, within the
  // limit (UINT64_MAX when neither is known).
  auto mostOf = [&](uint64_t song) {
    return options.repeat < 0 || song == UINT64_MAX
               ? limit
               : std::min(limit, song * uint64_t(options.repeat + 1));
  };
  // A file too long for a WAV's sizes is refused before it begins.
  auto tooLong = [&](uint64_t song) {
    if (stream) return false;
    std::string why = wavTooLong(output, mostOf(song), fileRateHz, WavWriter::MaxFrames);
    if (why.empty()) return false;
    rec.discardAll();
    std::fprintf(stderr, "modplay: %s\n", why.c_str());
    return true;
  };
  if (options.subsong == AllSubsongs) {
    uint64_t total = 0;
    for (const Subsong& sub : subsongs)
      total += options.native ? sub.schedule.endCardFrame : sub.schedule.lengthFrames(fileRateHz);
    if (tooLong(total)) return ExitUsage;
  }
  SongSchedule schedule;

  StatusPrinter printer(stderr);
  std::string error;
  bool interrupted = false;
  Status last;
  uint64_t clipped = 0, written = 0;
  for (size_t n = first; n < end && error.empty() && !interrupted && written < limit; ++n) {
    const Subsong* sub = subsongs.empty() ? nullptr : &subsongs[n];
    SongPlayback playback(
        *loaded.song, {options.rateHz, options.native, options.repeat, rec.trace.get(),
                       options.gainDb, options.stereoPercent, options.muted,
                       sub ? sub->firstOrder : options.startOrder, sub ? &sub->before : nullptr});
    if (sub) {
      playback.useSchedule(sub->schedule);
    } else {
      schedule = runSchedule(*copy);
      playback.useSchedule(schedule);
    }
    if (options.subsong != AllSubsongs && tooLong(playback.songFrames())) return ExitUsage;
    if (const uint64_t most = mostOf(playback.songFrames()); most != UINT64_MAX)
      rec.wav->reserve(std::min(most, limit - written));
    // Four WAV buffers' worth a time (256 KB, at 4 bytes a frame), which the writer sends on in
    // one write without copying: a quarter of the system calls of a buffer at a time.
    const size_t chunk = WavWriter::BufferBytes;
    std::vector<int16_t> buffer(chunk * 2);
    while (!playback.ended() && written < limit) {
      size_t frames = static_cast<size_t>(std::min<uint64_t>(chunk, limit - written));
      size_t song = playback.render(buffer.data(), frames);
      rec.wav->write(buffer.data(), song);
      written += song;
      if (error = rec.error(); !error.empty()) break;
      if (error = playback.error(); !error.empty()) break;
      if (interruptRequested().load()) {
        interrupted = true;
        break;
      }
      if (printer.due()) printer.show(playback.status());
    }
    last = playback.status();
    clipped += playback.clippedSamples();
  }  // the player stops here, while the trace still listens

  if (!error.empty() || interrupted) {
    rec.discardAll();
    printer.message(interrupted ? "modplay: interrupted; " + outputName + " not written"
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

}  // namespace

int renderWav(const Options& options) {
  if (!options.wavBeside) return renderOne(options, options.modules.front(), options.wavFile);
  int status = ExitOk;
  for (const std::string& module : playOrder(options)) {
    std::string output = besideName(module);
    std::error_code error;
    if (std::string why = refusedWav(output, options); !why.empty()) {
      std::fprintf(stderr, "modplay: %s\n", why.c_str());
      status = ExitFailure;
      continue;
    }
    if (!options.force && std::filesystem::exists(output, error)) {
      std::fprintf(stderr, "modplay: %s: kept, it exists (--force replaces it)\n", output.c_str());
      status = ExitFailure;
      continue;
    }
    int result = renderOne(options, module, output);
    if (interruptRequested().load()) return result;
    if (result != ExitOk) status = result;
  }
  return status;
}

}  // namespace kv::modplay
