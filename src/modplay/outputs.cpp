#include "modplay/outputs.h"

#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace kv::modplay {

namespace {

namespace fs = std::filesystem;

enum class Kind { Wav, Trace };

// The first bytes of an existing regular file.
std::string head(const fs::path& path, size_t bytes) {
  std::ifstream file(path, std::ios::binary);
  std::string text(bytes, '\0');
  file.read(text.data(), static_cast<std::streamsize>(bytes));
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
  return std::isdigit(static_cast<unsigned char>(start[0])) || start.compare(0, 4, "row ") == 0;
}

bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

std::string check(const std::string& option, const std::string& output, Kind kind,
                  const Options& options) {
  fs::path path(output);
  for (const std::string& module : options.modules)
    if (sameFile(path, module))
      return option + " " + output + ": that is the module " + module +
             "; it would be written over";
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status) || !fs::is_regular_file(status)) return "";
  if (!holdsKind(path, kind))
    return option + " " + output + ": an existing file that is not a " +
           (kind == Kind::Wav ? "WAV file" : "trace") + "; modplay does not write over it";
  return "";
}

}  // namespace

std::string refusedOutputs(const Options& options) {
  if (!options.wavFile.empty() && !options.traceFile.empty() &&
      (options.wavFile == options.traceFile || sameFile(options.wavFile, options.traceFile)))
    return "--wav and --trace name the same file, " + options.wavFile;
  if (!options.wavFile.empty())
    if (std::string why = check("--wav", options.wavFile, Kind::Wav, options); !why.empty())
      return why;
  if (!options.traceFile.empty())
    if (std::string why = check("--trace", options.traceFile, Kind::Trace, options); !why.empty())
      return why;
  return "";
}

}  // namespace kv::modplay
