// VGA adapter as the program sees it: the mode 13h frame buffer, the 80x25 text buffer, the
// 256-entry DAC, the BIOS mode set and cursor services, and input status register 1 (3DAh) whose
// bit 3 pulses with the vertical retrace at 70 Hz.
// Not emulated: planar modes, the CRTC and sequencer, the DAC's own ports (the BIOS call is used).
// Thread rules: foreground only; the retrace pulse comes from the host back end (RetraceSource).
#pragma once
#include <array>
#include <cstdint>

#include "machine/io_bus.h"

namespace kv {

constexpr int ScreenWidth = 320;
constexpr int ScreenHeight = 200;
constexpr int TextColumns = 80;
constexpr int TextRows = 25;
constexpr uint16_t InputStatusPort = 0x3DA;
constexpr uint8_t VerticalRetraceBit = 0x08;

class Vga;

// A DAC component (6 bits) as an 8-bit colour value: the top bits repeated in the low ones, so
// that 0 gives 0 and 63 gives 255 (32 gives 130). Every picture made from the DAC (the window,
// screenshots and captures, the video, the web page) converts with this one rule.
constexpr uint8_t dacTo8Bit(uint8_t v) {
  return static_cast<uint8_t>((v & 63) << 2 | (v & 63) >> 4);
}

// Where the retrace comes from: the host waits for (or simulates) the next pulse and shows the
// image drawn since the previous one. Returns false when it was woken early (Esc, window closed)
// without a retrace, so that the program's Esc poll runs at once.
class RetraceSource {
 public:
  virtual ~RetraceSource() = default;
  virtual bool waitRetrace(const Vga& vga) = 0;
};

class Vga : public IoDevice {
 public:
  explicit Vga(RetraceSource& retrace) : retrace_(retrace) {}

  // BIOS int 10h services.
  void setMode(uint8_t mode);                                  // 13h or 03h; clears the screen
  void setDacBlock(int first, int count, const uint8_t* rgb);  // 6-bit components
  void setCursor(int page, int row, int column);

  uint8_t in8(uint16_t port) override;
  void out8(uint16_t, uint8_t) override {}

  uint8_t mode() const { return mode_; }
  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }
  // Number of retrace pulses that have begun since power-on.
  uint64_t retraceCount() const { return retraceCount_; }

  std::array<uint8_t, ScreenWidth * ScreenHeight> frameBuffer{};  // segment A000h
  std::array<uint8_t, TextColumns * TextRows * 2> textBuffer{};   // segment B800h
  std::array<uint8_t, 256 * 3> dac{};

 private:
  RetraceSource& retrace_;
  uint8_t mode_ = 0x03;
  int cursorRow_ = 0, cursorColumn_ = 0;
  // Display period just begun (reads 0 once), display under way (a read waits for the next
  // pulse), retrace under way (reads 8 once, then the display period begins).
  enum class Beam : uint8_t { DisplayStart, Display, Retrace } beam_ = Beam::DisplayStart;
  uint64_t retraceCount_ = 0;
};

}  // namespace kv
