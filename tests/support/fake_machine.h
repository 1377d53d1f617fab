// Stand-ins for the host in tests: a console that answers from a script and records what was
// printed, and a retrace source that counts frames, lets the test look at each one, and presses
// Esc after a given frame.
#pragma once
#include <functional>
#include <string>

#include "machine/dos.h"
#include "machine/pc.h"

namespace kv::test {

class ScriptConsole : public Console {
 public:
  explicit ScriptConsole(std::string keys = "") : keys_(std::move(keys)) {}
  void write(std::string_view text) override { output.append(text); }
  int readKey() override {
    return next_ < keys_.size() ? static_cast<unsigned char>(keys_[next_++]) : EndOfInput;
  }
  std::string output;

 private:
  std::string keys_;
  size_t next_ = 0;
};

class FrameCounter : public RetraceSource {
 public:
  // Called with the number of the frame the show has just finished drawing (1, 2, ...).
  std::function<void(uint64_t frame, const Vga& vga)> onFrame;
  uint64_t escapeAfter = 0;  // press Esc once this frame is drawn; 0: never
  Pc* pc = nullptr;

  bool waitRetrace(const Vga& vga) override {
    uint64_t drawn = vga.retraceCount();
    if (drawn > 0 && onFrame) onFrame(drawn, vga);
    if (escapeAfter && drawn >= escapeAfter) {
      if (pc) pc->keyboard.press(ScanEscPressed);
      return false;
    }
    return true;
  }
};

}  // namespace kv::test
