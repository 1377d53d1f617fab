/*
 * Keeps the window's settings between runs as "name = value" lines. loadWindowSettings reads a
 * bounded number of bytes from the file and passes the text to parseWindowSettings. That function
 * splits the text into trimmed lines, skips blank and # lines, and lets readSetting check and
 * store each value. One bad line discards the whole file in favour of the defaults.
 * formatWindowSettings writes the same line format, saveWindowSettings writes it through
 * OutputFile after making the folder, and windowSettingsPath picks the file's place from the
 * environment.
 */
#include "host/sdl/window_settings.h"

#include <charconv>
#include <cstdlib>
#include <fstream>

#include "output/output_file.h"

namespace kv {

namespace {

constexpr size_t LargestFileBytes = 4096;  // far more than the four lines need

// Strips spaces and tabs from both ends and a carriage return from the end, so a file with CR LF
// endings reads like one with LF.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// A whole number in `text` and nothing else.
std::optional<int> number(std::string_view text) {
  // from_chars must consume all of the text, so "12x", an empty value and a number beyond int's
  // range all fail.
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Two whole numbers split by `between`.
std::optional<std::pair<int, int>> pair(std::string_view text, char between) {
  size_t at = text.find(between);
  if (at == std::string_view::npos) return std::nullopt;
  // The halves are not trimmed, so "960 x 720" does not read; only the first separator splits, so
  // in "1x2x3" the second half "2x3" fails.
  auto a = number(text.substr(0, at)), b = number(text.substr(at + 1));
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

// Reads one setting into `s`; false when the name is unknown or the value does not fit it.
bool readSetting(std::string_view name, std::string_view value, WindowSettings& s) {
  if (name == "size") {
    auto size = pair(value, 'x');
    // Each side must lie between the smallest window (320x240) and LargestWindowSide: 960x720
    // passes, 200x720 fails.
    if (!size || size->first < SmallestWindowWidth || size->second < SmallestWindowHeight ||
        size->first > LargestWindowSide || size->second > LargestWindowSide)
      return false;
    s.width = size->first;
    s.height = size->second;
  } else if (name == "position") {
    auto place = pair(value, ',');
    // Negative places are accepted, within LargestWindowSide either way, for example -40,30.
    if (!place || std::abs(place->first) > LargestWindowSide ||
        std::abs(place->second) > LargestWindowSide)
      return false;
    s.position = place;
  } else if (name == "fullscreen") {
    // Only the exact words yes and no; "Yes" or "1" make the line fail.
    if (value != "yes" && value != "no") return false;
    s.fullscreen = value == "yes";
  } else if (name == "volume") {
    auto volume = number(value);
    if (!volume || *volume < 0 || *volume > 100) return false;
    s.volume = *volume;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// A name given twice keeps its later value. The first line without '=' or with a value that does
// not read returns the defaults, with the line's number counted from 1, blank and comment lines
// included.
SettingsRead parseWindowSettings(std::string_view text) {
  WindowSettings settings;
  int lineNumber = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    // With no newline left, the rest is the last line; otherwise the newline itself is consumed as
    // well.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos ||
        !readSetting(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)), settings))
      return {WindowSettings{},
              "line " + std::to_string(lineNumber) + " does not read as a setting"};
  }
  return {settings, {}};
}

std::string formatWindowSettings(const WindowSettings& s) {
  std::string text = "# kelvado's window, written as it closes (see kelvado(6))\n";
  // Size is written only when both sides are known, position only when set; fullscreen and volume
  // are always written.
  if (s.width > 0 && s.height > 0)
    text += "size = " + std::to_string(s.width) + "x" + std::to_string(s.height) + "\n";
  if (s.position)
    text += "position = " + std::to_string(s.position->first) + "," +
            std::to_string(s.position->second) + "\n";
  text += std::string("fullscreen = ") + (s.fullscreen ? "yes" : "no") + "\n";
  text += "volume = " + std::to_string(s.volume) + "\n";
  return text;
}

std::filesystem::path windowSettingsPath(const char* configHome, const char* home) {
  std::filesystem::path folder;
  // $XDG_CONFIG_HOME counts only as an absolute path; a relative or empty one falls back to
  // $HOME/.config, so home /home/a gives /home/a/.config/kelvado/window.conf.
  if (configHome && *configHome == '/')
    folder = configHome;
  else if (home && *home)
    folder = std::filesystem::path(home) / ".config";
  else
    return {};
  return folder / "kelvado" / "window.conf";
}

SettingsRead loadWindowSettings(const std::filesystem::path& file) {
  std::error_code ec;
  // A missing file, or one whose existence cannot be checked, gives the defaults with no problem.
  if (!std::filesystem::exists(file, ec)) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {WindowSettings{}, file.string() + " could not be read; it is ignored"};
  // One byte more than the limit is asked for: getting all LargestFileBytes + 1 back shows the
  // file is too long without reading the rest.
  std::string text(LargestFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > LargestFileBytes)
    return {WindowSettings{},
            file.string() + " is too long to be the window's settings; it is ignored"};
  SettingsRead read = parseWindowSettings(text);
  if (!read.problem.empty()) read.problem = file.string() + ": " + read.problem + "; it is ignored";
  return read;
}

std::string saveWindowSettings(const std::filesystem::path& file, const WindowSettings& settings) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // A folder already there is no error; a failure returns the folder's name and the system's
  // message.
  if (ec) return file.parent_path().string() + ": " + ec.message();
  try {
    OutputFile out(file);
    const std::string text = formatWindowSettings(settings);
    out.write(text.data(), text.size());
    return out.finish();
  } catch (const std::exception& e) {
    // An exception thrown while writing becomes the returned error text.
    return e.what();
  }
}

}  // namespace kv
