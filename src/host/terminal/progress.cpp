/*
 * Formats and redraws a one-line progress report. ProgressLine draws only when its output is a
 * terminal, and update redraws at most once every 250 ms. say and clear overwrite the line in
 * place with a carriage return and the erase-to-end-of-line sequence.
 */
#include "host/terminal/progress.h"

#include <unistd.h>

namespace kv {

std::string progressText(const std::string& label, uint64_t frames, uint64_t totalFrames,
                         double elapsedSeconds, int framesPerSecond) {
  char text[160];
  auto seconds = static_cast<unsigned long long>(elapsedSeconds);
  std::string done = "frame " + std::to_string(frames);
  // Integer division rounds down: 699 of 1400 shows 49%.
  if (totalFrames)
    done += " of " + std::to_string(totalFrames) + " (" +
            std::to_string(frames * 100 / totalFrames) + "%)";
  double speed =
      elapsedSeconds > 0 ? double(frames) / double(framesPerSecond) / elapsedSeconds : 0.0;
  std::snprintf(text, sizeof text, "%s: %s, %llu:%02llu, %.1fx real time", label.c_str(),
                done.c_str(), seconds / 60, seconds % 60, speed);
  return text;
}

ProgressLine::ProgressLine(std::FILE* out, std::string label, uint64_t totalFrames,
                           int framesPerSecond)
    : out_(out),
      label_(std::move(label)),
      totalFrames_(totalFrames),
      framesPerSecond_(framesPerSecond),
      terminal_(isatty(fileno(out))) {}

void ProgressLine::update(uint64_t frames) {
  if (!terminal_) return;
  Clock::time_point now = Clock::now();
  // The first update draws at once, and so does the first after clear(), since both start with
  // drawn_ false.
  if (drawn_ && now - lastDrawn_ < std::chrono::milliseconds(250)) return;
  lastDrawn_ = now;
  say(progressText(label_, frames, totalFrames_,
                   std::chrono::duration<double>(now - start_).count(), framesPerSecond_));
}

void ProgressLine::say(const std::string& text) {
  if (!terminal_) return;
  std::fprintf(out_, "\r\x1b[K%s", text.c_str());
  std::fflush(out_);
  drawn_ = true;
}

void ProgressLine::clear() {
  if (!terminal_ || !drawn_) return;
  std::fputs("\r\x1b[K", out_);
  std::fflush(out_);
  drawn_ = false;
}

}  // namespace kv
