#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "machine/pc.h"
#include "support/fake_machine.h"

namespace kv {
namespace {

TEST(IoBus, UnclaimedPortsReadFFAndTracesSeeEveryAccess) {
  IoBus bus;
  std::vector<IoRecord> seen;
  bus.setTracer(
      [&](IoAccess a, uint16_t p, uint16_t v) {
        seen.push_back({a, p, v});
      },
      0x300, 0x3FF);
  EXPECT_EQ(bus.in8(0x300), 0xFF);
  EXPECT_EQ(bus.in16(0x302), 0xFFFF);
  bus.out8(0x301, 7);
  bus.out16(0x304, 0x1234);
  bus.out8(0x2FF, 1);  // outside the traced range
  EXPECT_EQ(seen, (std::vector<IoRecord>{{IoAccess::Read8, 0x300, 0xFF},
                                         {IoAccess::Read16, 0x302, 0xFFFF},
                                         {IoAccess::Write8, 0x301, 7},
                                         {IoAccess::Write16, 0x304, 0x1234}}));
}

// Routing, below 400h (where the bus keeps a table) and above: the latest attachment of a port
// answers it, and detaching it gives the port back to the one before.
TEST(IoBus, TheLatestAttachmentAnswersAndDetachingRestoresTheEarlier) {
  struct Latch : IoDevice {
    uint8_t id;
    explicit Latch(uint8_t i) : id(i) {}
    uint8_t in8(uint16_t) override { return id; }
    void out8(uint16_t, uint8_t) override {}
  } wide(1), narrow(2), high(3);
  IoBus bus;
  bus.attach(wide, 0x300, 0x30F);
  bus.attach(narrow, 0x308, 0x308);
  bus.attach(high, 0x3FF, 0x401);  // across the table's end
  EXPECT_EQ(bus.in8(0x307), 1);
  EXPECT_EQ(bus.in8(0x308), 2);
  EXPECT_EQ(bus.in8(0x3FF), 3);
  EXPECT_EQ(bus.in8(0x401), 3);
  EXPECT_EQ(bus.in8(0x402), 0xFF);
  bus.detach(narrow);
  bus.detach(high);
  EXPECT_EQ(bus.in8(0x308), 1);
  EXPECT_EQ(bus.in8(0x3FF), 0xFF);
  EXPECT_EQ(bus.in8(0x400), 0xFF);
}

TEST(Pit, DivisorTakesLowThenHighByteAndZeroMeans65536) {
  Pit pit;
  struct Case {
    uint8_t low, high;
    uint32_t divisor;
  };
  for (Case c : {Case{0xA9, 0x04, 1193}, Case{0, 0, 65536}, Case{0xFF, 0xFF, 65535}}) {
    uint32_t before = pit.divisor();
    pit.out8(PitControlPort, 0x36);
    pit.out8(PitChannel0Port, c.low);
    EXPECT_EQ(pit.divisor(), before);  // the low byte alone changes nothing
    pit.out8(PitChannel0Port, c.high);
    EXPECT_EQ(pit.divisor(), c.divisor);
  }
}

TEST(Vga, EachFrameWaitTakesExactlyOnePulse) {
  test::FrameCounter frames;
  Vga vga(frames);
  // waitFrame's two loops: while retrace, then until retrace.
  auto waitFrame = [&] {
    while (vga.in8(InputStatusPort) & VerticalRetraceBit) {
    }
    while (!(vga.in8(InputStatusPort) & VerticalRetraceBit)) {
    }
  };
  for (uint64_t n = 1; n <= 5; ++n) {
    waitFrame();
    EXPECT_EQ(vga.retraceCount(), n);
  }
}

TEST(Vga, ModeSetClearsBothScreens) {
  test::FrameCounter frames;
  Vga vga(frames);
  vga.frameBuffer[5] = 9;
  vga.textBuffer[0] = 'A';
  vga.setCursor(0, 11, 0);
  vga.setMode(0x13);
  EXPECT_EQ(vga.frameBuffer[5], 0);
  vga.setMode(0x03);
  EXPECT_EQ(vga.textBuffer[0], ' ');
  EXPECT_EQ(vga.textBuffer[1], 0x07);
  EXPECT_EQ(vga.cursorRow(), 0);
}

// Every picture converts the DAC by repeating the top bits: the ends reach 0 and 255 exactly, the
// middle lands on 130 (not 129 as v*255/63 gives), and bits above the sixth are not colour.
TEST(Vga, DacComponentsBecomeEightBitsByRepeatingTheTopBits) {
  const struct {
    uint8_t dac, expected;
  } cases[] = {{0, 0},    {1, 4},    {16, 65},  {21, 85},       {32, 130},
               {42, 170}, {62, 251}, {63, 255}, {64 + 32, 130}, {255, 255}};
  for (const auto& c : cases) EXPECT_EQ(dacTo8Bit(c.dac), c.expected) << int(c.dac);
}

TEST(Pc, TimerInterruptsRunVector8OnlyWhileIrq0IsOpen) {
  test::FrameCounter frames;
  test::ScriptConsole console;
  Pc pc(frames, console);
  pc.timerInterrupt();
  EXPECT_EQ(pc.biosTicks(), 1u);
  EXPECT_EQ(pc.pic.endOfInterrupts(), 1u);  // the system's handler ends its interrupt
  int mine = 0;
  InterruptHandler handler{[](void* n) { ++*static_cast<int*>(n); }, &mine};
  pc.setVector8(handler);
  pc.timerInterrupt();
  pc.bus.out8(PicMaskPort, 0x01);
  pc.timerInterrupt();
  pc.bus.out8(PicMaskPort, 0x7A);
  pc.timerInterrupt();
  EXPECT_EQ(mine, 2);
  EXPECT_EQ(pc.interruptsSinceVectorSet(), 2u);
  EXPECT_EQ(pc.biosTicks(), 1u);
}

// Interrupts off holds the card for the holding thread alone: its own card accesses and a nested
// guard go through, another thread's card access waits for the guard to end.
TEST(Pc, InterruptsOffLetsItsThreadThroughAndHoldsOthersBack) {
  test::FrameCounter frames;
  test::ScriptConsole console;
  Pc pc(frames, console);
  const uint16_t voiceSelect = DefaultCardPort + gf1::VoiceSelectPort;
  std::atomic<bool> otherDone{false};
  std::thread other;
  {
    InterruptsOff off(pc);
    {
      InterruptsOff nested(pc);
      pc.bus.out8(voiceSelect, 3);
    }
    EXPECT_TRUE(pc.interruptLock().heldHere());
    other = std::thread([&] {
      EXPECT_FALSE(pc.interruptLock().heldHere());
      pc.bus.out8(voiceSelect, 5);
      otherDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(otherDone.load());
    EXPECT_EQ(pc.bus.in8(voiceSelect), 3);
  }
  other.join();
  EXPECT_FALSE(pc.interruptLock().heldHere());
  EXPECT_EQ(pc.bus.in8(voiceSelect), 5);
}

// The card is handed out for direct access only where a bus access would reach it and do
// nothing else: its port, nothing tracing, the interrupt lock held by the asking thread.
TEST(Pc, CardAtGivesTheCardOnlyWhereTheBusWouldReachItUnwatched) {
  const uint16_t data = DefaultCardPort + gf1::DataHighPort;
  struct Case {
    const char* name;
    uint16_t port;
    bool interruptsOff, cardTracer, unplugged;
    uint16_t busTracedFirst, busTracedLast;  // 0, 0: no bus tracer
    bool card;
  } cases[] = {
      {"the card's port, interrupts off", data, true, false, false, 0, 0, true},
      {"the other port group", DefaultCardPort + gf1::MixControlPort, true, false, false, 0, 0,
       true},
      {"without the lock", data, false, false, false, 0, 0, false},
      {"the card traced", data, true, true, false, 0, 0, false},
      {"the bus traced over the port", data, true, false, false, data, data, false},
      {"the bus traced elsewhere", data, true, false, false, 0x60, 0x60, true},
      {"a port of another device", PicMaskPort, true, false, false, 0, 0, false},
      {"the card unplugged", data, true, false, true, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FrameCounter frames;
    test::ScriptConsole console;
    Pc pc(frames, console);
    if (c.cardTracer) pc.setCardTracer([](IoAccess, uint16_t, uint16_t) {});
    if (c.busTracedLast)
      pc.bus.setTracer([](IoAccess, uint16_t, uint16_t) {}, c.busTracedFirst, c.busTracedLast);
    if (c.unplugged) pc.unplugCard();
    std::optional<InterruptsOff> off;
    if (c.interruptsOff) off.emplace(pc);
    EXPECT_EQ(pc.cardAt(c.port), c.card ? &pc.card : nullptr);
    if (c.interruptsOff) {  // another thread never gets it
      Gf1* other = &pc.card;
      std::thread([&] { other = pc.cardAt(c.port); }).join();
      EXPECT_EQ(other, nullptr);
    }
  }
}

// Unplugged, the card's ports answer as empty ones and the card keeps its state.
TEST(Pc, AnUnpluggedCardIsNotReachedThroughTheBus) {
  test::FrameCounter frames;
  test::ScriptConsole console;
  Pc pc(frames, console);
  const uint16_t voiceSelect = DefaultCardPort + gf1::VoiceSelectPort;
  pc.bus.out8(voiceSelect, 3);
  pc.unplugCard();
  pc.bus.out8(voiceSelect, 5);
  EXPECT_EQ(pc.bus.in8(voiceSelect), 0xFF);
  EXPECT_EQ(pc.card.state().voiceSelect, 3);
}

}  // namespace
}  // namespace kv
