// A progress line on standard error for long jobs (--video): frames done (of N when known), the
// time taken and the speed against real time, redrawn in place a few times a second. Shown only
// when standard error is a terminal.
// Thread rules: foreground only.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kv {

// The line's text, for example "out.mp4: frame 700 of 1400 (50%), 0:02, 3.5x real time".
std::string progressText(const std::string& label, uint64_t frames, uint64_t totalFrames,
                         double elapsedSeconds, int framesPerSecond);

class ProgressLine {
 public:
  ProgressLine(std::FILE* out, std::string label, uint64_t totalFrames, int framesPerSecond);
  bool shown() const { return terminal_; }
  // Redraws the line when a quarter of a second has passed since the last time.
  void update(uint64_t frames);
  // Replaces the line with `text` (for example what is being done now).
  void say(const std::string& text);
  // Clears the line.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* out_;
  std::string label_;
  uint64_t totalFrames_;
  int framesPerSecond_;
  bool terminal_;
  bool drawn_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastDrawn_{};
};

}  // namespace kv
