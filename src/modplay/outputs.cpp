/*
 * Checks, before anything renders, whether the files named as outputs may be written. An output is
 * refused when it is the same file as a given module, when --wav and --trace name one file, or
 * when it already exists as a regular file whose first bytes do not match the kind written. Each
 * check returns a message, or "" when the output may be written. The file also builds the name a
 * WAV takes beside its module and the message for a render longer than a WAV holds.
 */
#include "modplay/outputs.h"

#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "modplay/song.h"

namespace kv::modplay {

namespace {

namespace fs = std::filesystem;

// Selects which header test holdsKind applies and which word the refusal message names.
enum class Kind { Wav, Trace };

// The first bytes of an existing regular file.
std::string head(const fs::path& path, size_t bytes) {
  std::ifstream file(path, std::ios::binary);
  std::string text(bytes, '\0');
  file.read(text.data(), static_cast<std::streamsize>(bytes));
  // gcount gives the bytes actually read, so a file shorter than `bytes` yields a shorter string,
  // and a file that cannot be opened yields "".
  text.resize(static_cast<size_t>(file.gcount()));
  return text;
}

// Whether an existing regular file is of the kind the output writes: a RIFF/WAVE file, or a
// trace (text whose first line starts with an interrupt count or "row").
bool holdsKind(const fs::path& path, Kind kind) {
  std::string start = head(path, 12);
  if (start.empty()) return true;  // an empty file holds nothing to lose
  if (kind == Kind::Wav)
    return start.size() == 12 && start.compare(0, 4, "RIFF") == 0 &&
           start.compare(8, 4, "WAVE") == 0;
  // A trace needs only a leading digit (as in "12 ...") or the four bytes "row ".
  return std::isdigit(static_cast<unsigned char>(start[0])) || start.compare(0, 4, "row ") == 0;
}

bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  // With an error code, a path that does not exist gives false rather than a throw, so an output
  // not yet created never matches a module.
  return fs::equivalent(a, b, error) && !error;
}

std::string check(const std::string& option, const std::string& output, Kind kind,
                  const Options& options) {
  fs::path path(output);
  // Compared by file identity, not by spelling, so "./song.mod" is caught as well as "song.mod".
  for (const std::string& module : options.modules)
    if (sameFile(path, module))
      return option + " " + output + ": that is the module " + module +
             "; it would be written over";
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  // A missing path, a directory or a device passes here; only existing regular files are judged by
  // their content.
  if (error || !fs::exists(status) || !fs::is_regular_file(status)) return "";
  if (!holdsKind(path, kind))
    return option + " " + output + ": an existing file that is not a " +
           (kind == Kind::Wav ? "WAV file" : "trace") + "; modplay does not write over it";
  return "";
}

}  // namespace

std::string refusedWav(const std::string& output, const Options& options) {
  return check("--wav", output, Kind::Wav, options);
}

std::string besideName(const std::string& module) {
  fs::path path(module);
  std::string extension = path.extension().string();
  // Lowercased so that "SONG.MOD" becomes "SONG.wav".
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  // Any other extension stays: "mod.song" becomes "mod.song.wav".
  if (extension == ".mod") path.replace_extension();
  path += ".wav";
  return path.string();
}

std::string refusedOutputs(const Options& options) {
  if (!options.wavFile.empty() && !options.traceFile.empty() &&
      (options.wavFile == options.traceFile || sameFile(options.wavFile, options.traceFile)))
    return "--wav and --trace name the same file, " + options.wavFile;
  // Only a --wav given as a file name is checked here; with --stdout or the beside form this name
  // is not the file written.
  if (!options.wavFile.empty() && !options.wavStdout && !options.wavBeside)
    if (std::string why = refusedWav(options.wavFile, options); !why.empty()) return why;
  if (!options.traceFile.empty())
    if (std::string why = check("--trace", options.traceFile, Kind::Trace, options); !why.empty())
      return why;
  return "";
}

std::string wavTooLong(const std::string& output, uint64_t frames, uint32_t rateHz,
                       uint64_t maxFrames) {
  // For example, 90,000 frames at 44,100 Hz show as "0:02.041".
  if (frames <= maxFrames) return "";
  return "--wav " + output + ": " + formatDuration(double(frames) / rateHz) + " at " +
         std::to_string(rateHz) + " Hz is more than a WAV file holds (" +
         formatDuration(double(maxFrames) / rateHz) +
         "); render less (--seconds), or stream it (--stdout)";
}

}  // namespace kv::modplay
