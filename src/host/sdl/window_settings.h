// What the window remembers from one run to the next: its size and place, full screen, and the
// volume, in a small text file ($XDG_CONFIG_HOME/kelvado/window.conf, else
// ~/.config/kelvado/window.conf), written when the window closes. One "name = value" a line;
// lines starting with # and blank lines are left out:
//   size = 960x720         the window's size when not in full screen
//   position = 40,30       its top left corner on the desktop
//   fullscreen = yes       or no
//   volume = 80            per cent, 0 to 100
// A file that does not read so is ignored as a whole, with a line saying why.
// Thread rules: foreground only.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct WindowSettings {
  int width = 0, height = 0;  // 0: not known
  std::optional<std::pair<int, int>> position;
  bool fullscreen = false;
  int volume = 100;
  bool operator==(const WindowSettings&) const = default;
};

constexpr int SmallestWindowWidth = 320, SmallestWindowHeight = 240;
constexpr int LargestWindowSide = 16384;

struct SettingsRead {
  WindowSettings settings;
  std::string problem;  // why the text was ignored; empty when it was read
};

// The settings in `text`; the defaults and a problem when a line does not read.
SettingsRead parseWindowSettings(std::string_view text);
std::string formatWindowSettings(const WindowSettings& settings);

// The file's place from $XDG_CONFIG_HOME and $HOME (either may be null or empty); empty when
// neither is set.
std::filesystem::path windowSettingsPath(const char* configHome, const char* home);

// The file's settings; none there gives the defaults without a problem.
SettingsRead loadWindowSettings(const std::filesystem::path& file);
// Writes the file (its folder made when missing); the error, or empty.
std::string saveWindowSettings(const std::filesystem::path& file, const WindowSettings& settings);

}  // namespace kv
