/*
 * Works shared by all hosts at each frame request: report the last drawn frame, save it as a
 * numbered PNG under capture, and end the run by pressing Esc when a limit, Ctrl-C, stopWhen or a
 * capture error says so.
 */
#include "host/host.h"

#include <cstdio>
#include <filesystem>

#include "host/terminal/terminal_mode.h"
#include "output/png_writer.h"

namespace kv {

std::string captureFileName(const std::string& dir, uint64_t frame) {
  char name[32];
  // Zero-padded to six digits: frame 42 becomes frame-000042.png, so names sort in frame order up
  // to 999999.
  std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(frame));
  return (std::filesystem::path(dir) / name).string();
}

void Host::tell(const std::string& line) {
  if (say)
    say(line);
  else
    std::fprintf(stderr, "kelvado: %s\n", line.c_str());
}

void Host::pressEscape() {
  if (pc_) pc_->keyboard.press(ScanEscPressed);
}

bool Host::beforeRetrace(const Vga& vga) {
  uint64_t drawn = vga.retraceCount();  // frames the show has drawn so far
  // At the first request nothing has been drawn yet, so no frame is reported or saved.
  if (drawn > 0 && onFrame) onFrame(vga);
  // Once a write has failed, no later frame is written, and the first error is kept.
  if (drawn > 0 && !options_.captureDir.empty() && error_.empty()) {
    std::string error;
    if (!writeIndexedPng(captureFileName(options_.captureDir, drawn), ScreenWidth, ScreenHeight,
                         vga.frameBuffer.data(), vga.dac.data(), &error))
      error_ = error;
  }
  if (!error_.empty() || interruptRequested().load() || (stopWhen && stopWhen()) ||
      (options_.frames && drawn >= options_.frames)) {
    pressEscape();
    return false;
  }
  return true;
}

}  // namespace kv
