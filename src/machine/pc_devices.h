// The small PC devices the program programs directly: the keyboard controller's data latch (60h),
// the interrupt controller's mask and end-of-interrupt ports (21h, 20h), channel 0 of the interval
// timer (43h, 40h) and the interrupt vector table entry 8.
// Not emulated: the keyboard controller's command port, PIC initialisation words, priorities and
// in-service tracking beyond a count, timer channels 1 and 2, timer modes other than the rate.
// Thread rules: the keyboard latch and the timer divisor are atomics, written by one thread and
// read by the other (host input thread / audio clock thread); the rest is foreground state or is
// touched only with interrupts disabled (see InterruptsOff in pc.h).
#pragma once
#include <atomic>
#include <cstdint>

#include "machine/io_bus.h"

namespace kv {

constexpr uint16_t KeyboardDataPort = 0x60;
constexpr uint16_t PicCommandPort = 0x20;
constexpr uint16_t PicMaskPort = 0x21;
constexpr uint16_t PitChannel0Port = 0x40;
constexpr uint16_t PitControlPort = 0x43;
constexpr uint8_t EndOfInterrupt = 0x20;
constexpr uint8_t ScanEscPressed = 0x01;
constexpr uint8_t ScanEscReleased = 0x81;
constexpr uint32_t PitClockHz = 1193182;

// Port 60h: the last scan code the keyboard sent (set 1).
class KeyboardController : public IoDevice {
 public:
  void press(uint8_t scanCode) { latch_.store(scanCode); }
  uint8_t in8(uint16_t) override { return latch_.load(); }
  void out8(uint16_t, uint8_t) override {}

 private:
  std::atomic<uint8_t> latch_{0};
};

class Pic : public IoDevice {
 public:
  uint8_t in8(uint16_t port) override { return port == PicMaskPort ? mask_.load() : 0; }
  void out8(uint16_t port, uint8_t value) override {
    if (port == PicMaskPort)
      mask_.store(value);
    else if (value == EndOfInterrupt)
      countEndOfInterrupt();
  }
  uint8_t mask() const { return mask_.load(); }
  bool lineOpen(int irq) const { return !(mask_.load() >> irq & 1); }
  uint64_t endOfInterrupts() const { return endOfInterrupts_.load(); }

 private:
  std::atomic<uint8_t> mask_{0xB8};  // what a DOS machine typically leaves: timer, keyboard open
  // Ends of interrupt come from the interrupt handlers, which run one at a time under the
  // interrupt lock: one writer at a time, so a load and a store count them without the cost of a
  // locked add on every interrupt; the atomic lets another thread read the count.
  void countEndOfInterrupt() {
    endOfInterrupts_.store(endOfInterrupts_.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
  }
  std::atomic<uint64_t> endOfInterrupts_{0};
};

// Channel 0 only: control word 36h (low byte then high byte), then the divisor; 0 means 65536.
class Pit : public IoDevice {
 public:
  uint8_t in8(uint16_t) override { return 0xFF; }
  void out8(uint16_t port, uint8_t value) override;
  // Timer input clocks between two interrupts: 1..65536.
  uint32_t divisor() const { return divisor_.load(); }

 private:
  std::atomic<uint32_t> divisor_{65536};
  uint8_t control_ = 0x36;
  bool highNext_ = false;
  uint8_t lowByte_ = 0;
};

// An interrupt handler as the vector table holds it: an entry point and the data it runs on.
struct InterruptHandler {
  void (*entry)(void* context) = nullptr;
  void* context = nullptr;
  bool operator==(const InterruptHandler&) const = default;
  void operator()() const {
    if (entry) entry(context);
  }
};

}  // namespace kv
