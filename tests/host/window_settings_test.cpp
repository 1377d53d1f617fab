// The window's settings file: read back as written, broken ones ignored whole with the line that
// broke, its place under $XDG_CONFIG_HOME or ~/.config.
#include "host/sdl/window_settings.h"

#include <gtest/gtest.h>

#include "support/host_files.h"

namespace kv {
namespace {

// Every field is set away from its default, the position with a negative x, so formatting then
// parsing must carry each one through unchanged and report no problem.
TEST(WindowSettings, WhatIsWrittenReadsBack) {
  WindowSettings s;
  s.width = 1000;
  s.height = 700;
  s.position = std::pair{-20, 30};
  s.fullscreen = true;
  s.volume = 40;
  SettingsRead read = parseWindowSettings(formatWindowSettings(s));
  EXPECT_EQ(read.problem, "");
  EXPECT_EQ(read.settings, s);
  // Nothing known yet: only what is.
  EXPECT_EQ(parseWindowSettings(formatWindowSettings(WindowSettings{})).settings, WindowSettings{});
  // Comment lines, blank lines, spaces around the key and value and a CR before the newline are
  // all passed over, and 0 is accepted as a volume, while the cases below reject -1 and 101.
  EXPECT_EQ(parseWindowSettings("# a comment\n\n  volume =  0  \r\n").settings.volume, 0);
}

// Each text breaks on one line, and the whole read falls back to the defaults, so the good "volume
// = 50" before a bad line is dropped too; the problem names the line counting from 1.
TEST(WindowSettings, ABrokenFileIsIgnoredWholeSayingWhichLine) {
  const struct {
    const char* text;
    const char* problem;
  } cases[] = {
      {"volume = 50\nloud\n", "line 2 does not read as a setting"},
      {"size = 100x100\n", "line 1 does not read as a setting"},  // below 320x240
      {"size = 640 x 480x\n", "line 1 does not read as a setting"},
      {"size = 99999x480\n", "line 1 does not read as a setting"},
      {"volume = 101\n", "line 1 does not read as a setting"},
      {"volume = -1\n", "line 1 does not read as a setting"},
      {"fullscreen = maybe\n", "line 1 does not read as a setting"},
      {"position = 1,\n", "line 1 does not read as a setting"},
      {"colour = red\n", "line 1 does not read as a setting"},
      {"= 5\n", "line 1 does not read as a setting"},
  };
  for (const auto& c : cases) {
    SettingsRead read = parseWindowSettings(c.text);
    EXPECT_EQ(read.problem, c.problem) << c.text;
    EXPECT_EQ(read.settings, WindowSettings{}) << c.text;
  }
}

TEST(WindowSettings, TheFileIsKeptUnderTheConfigFolder) {
  // An absolute config folder is used as given, while an empty or relative one falls back to the
  // home folder's .config; with neither folder known the path is empty.
  EXPECT_EQ(windowSettingsPath("/c", "/h"), "/c/kelvado/window.conf");
  EXPECT_EQ(windowSettingsPath("", "/h"), "/h/.config/kelvado/window.conf");
  EXPECT_EQ(windowSettingsPath("relative", "/h"), "/h/.config/kelvado/window.conf");
  EXPECT_EQ(windowSettingsPath(nullptr, nullptr), "");

  std::filesystem::path folder = test::scratchFolder("window_settings");
  std::filesystem::path file = folder / "kelvado" / "window.conf";
  // A file that does not exist yet is not a problem: the read gives the defaults with an empty
  // problem.
  EXPECT_EQ(loadWindowSettings(file).problem, "");  // none yet: the defaults
  WindowSettings s;
  s.volume = 30;
  EXPECT_EQ(saveWindowSettings(file, s), "");
  EXPECT_EQ(loadWindowSettings(file).settings, s);
  test::spit(file, "volume = 300\n");
  SettingsRead broken = loadWindowSettings(file);
  // Unlike parseWindowSettings, the load puts the file's path in front of the problem and adds
  // that the file is ignored.
  EXPECT_EQ(broken.problem, file.string() + ": line 1 does not read as a setting; it is ignored");
  EXPECT_EQ(broken.settings, WindowSettings{});
}

}  // namespace
}  // namespace kv
