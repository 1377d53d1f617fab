// What the window shows over the picture and never in a capture, a video or a screenshot: notices
// (lines for the user while the show runs, fading after a few seconds), the signs for pause, mute
// and a change of volume, and the keys' help (F1). The lines are laid out on the 80x25 cells of
// text mode and drawn in its font on a 640x400 layer with see-through pixels, which the window
// lays over the picture at 4:3.
// Thread rules: foreground only.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/sdl/text_mode.h"

namespace kv {

// A line of the layer: its cell row and column, and how opaque it is (255: wholly).
struct OverlayLine {
  int row, column;
  std::string text;
  uint8_t alpha;
  bool operator==(const OverlayLine&) const = default;
};

class WindowOverlay {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto NoticeShown = std::chrono::seconds(5);  // then fading for FadeTime
  static constexpr auto VolumeShown = std::chrono::seconds(2);
  static constexpr auto FadeTime = std::chrono::milliseconds(800);
  static constexpr size_t MostNotices = 3;  // the newest, at the picture's foot

  void notice(std::string line, Clock::time_point now);
  void setPaused(bool paused) { paused_ = paused; }
  void setMuted(bool muted) { muted_ = muted; }
  // A volume (0 to 100 per cent) just chosen, shown for VolumeShown.
  void showVolume(int percent, Clock::time_point now);
  void toggleHelp() { help_ = !help_; }
  bool helpShown() const { return help_; }

  // The layer's lines at `now`: the signs at the top right, the help in the middle, the notices
  // at the foot. Lines past their time are dropped.
  std::vector<OverlayLine> lines(Clock::time_point now);

 private:
  struct Notice {
    std::string text;
    Clock::time_point at;
  };
  std::deque<Notice> notices_;
  bool paused_ = false, muted_ = false, help_ = false;
  int volume_ = 100;
  Clock::time_point volumeAt_{};
};

using OverlayPixels = std::array<uint32_t, TextPixelWidth * TextPixelHeight>;

// The lines as ARGB pixels: white characters in boxes of dark grey, both as opaque as the line;
// see-through elsewhere.
void drawOverlay(const std::vector<OverlayLine>& lines, OverlayPixels& pixels);

}  // namespace kv
