// A recording tracer on the card's ports: every access in order (reads without their value), and
// the card memory image that the DRAM writes build, decoded from the 43h/44h address and 3X7.
#pragma once
#include <cstdint>
#include <vector>

#include "machine/gf1/gf1_registers.h"
#include "machine/pc.h"
#include "support/fake_machine.h"

namespace kv::test {

class CardRecorder {
 public:
  static constexpr uint32_t ImageBytes = 1u << 21;  // twice the card, to see writes beyond it

  CardRecorder(Pc& pc, uint16_t base, bool keepLog = true) : base_(base), keepLog_(keepLog) {
    pc.bus.setTracer([this](IoAccess a, uint16_t port, uint16_t v) { record(a, port, v); }, base,
                     static_cast<uint16_t>(base + 0x10F));
  }

  std::vector<IoRecord> log;
  uint64_t dramWrites = 0;
  uint64_t writesBeyondImage = 0;

  // The byte last written at `address`, or -1 when nothing was written there.
  int byteAt(uint32_t address) const {
    return address < image_.size() && written_[address] ? image_[address] : -1;
  }
  std::vector<int> bytesAt(uint32_t address, uint32_t count) const {
    std::vector<int> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(byteAt(address + i));
    return out;
  }

 private:
  void record(IoAccess access, uint16_t port, uint16_t value) {
    bool read = access == IoAccess::Read8 || access == IoAccess::Read16;
    if (keepLog_) log.push_back({access, port, read ? uint16_t(0) : value});
    uint16_t offset = static_cast<uint16_t>(port - base_);
    if (read) return;
    if (offset == gf1::RegisterSelectPort)
      register_ = static_cast<uint8_t>(value);
    else if (offset == gf1::DataLowPort && register_ == gf1::SetDramLow)
      low_ = value;
    else if (offset == gf1::DataHighPort && register_ == gf1::SetDramHigh)
      high_ = uint8_t(value);
    else if (offset == gf1::DramPort) {
      ++dramWrites;
      uint32_t address = uint32_t(high_) << 16 | low_;
      if (address >= image_.size()) {
        ++writesBeyondImage;
        return;
      }
      image_[address] = static_cast<uint8_t>(value);
      written_[address] = true;
    }
  }

  uint16_t base_;
  bool keepLog_;
  uint8_t register_ = 0;
  uint16_t low_ = 0;
  uint8_t high_ = 0;
  std::vector<uint8_t> image_ = std::vector<uint8_t>(ImageBytes);
  std::vector<bool> written_ = std::vector<bool>(ImageBytes);
};

// A PC for card and loader tests: no frames, no keys, files from `folder`.
struct TestMachine {
  explicit TestMachine(std::filesystem::path folder = ".", uint16_t port = DefaultCardPort)
      : pc(frames, console, port, std::move(folder)) {}
  FrameCounter frames;
  ScriptConsole console;
  Pc pc;
};

}  // namespace kv::test
