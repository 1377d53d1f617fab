/*
 * Runs the whole program in-process and checks what it does from outside: what the console shows,
 * which I/O writes reach the bus and in what order, the PIC mask and video mode on each frame, and
 * the state left once it ends. ProgramRun builds a frame counter, a scripted console, a Pc at port
 * 0x220 reading from a folder, and the Program on that Pc. run() turns the ProgramExit that ends
 * the program into its exit code. The frame hooks and the bus tracer let tests watch the show
 * while it runs.
 */
#include "control/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "assets/assets.h"
#include "data/program.h"
#include "support/fake_machine.h"
#include "support/temp_folder.h"

namespace kv {
namespace {

// One whole run of the program in-process: start-up, show, shutdown.
struct ProgramRun {
  // Members are built in declaration order, so pc gets frames before frames.pc can point back at
  // it; that pointer is set here, once pc exists.
  explicit ProgramRun(std::string keys, std::filesystem::path folder = ".",
                      uint64_t escapeAfter = 1)
      : console(std::move(keys)), pc(frames, console, 0x220, folder), program(pc) {
    frames.pc = &pc;
    frames.escapeAfter = escapeAfter;
  }
  // Yields -1 only when runProgram returns without throwing ProgramExit, which every test here
  // treats as a failure by expecting 0.
  int run() {
    try {
      runProgram(program);
    } catch (const ProgramExit& end) {
      return end.code;
    }
    return -1;
  }
  test::FrameCounter frames;
  test::ScriptConsole console;
  Pc pc;
  Program program;
};

// The menu text as printed is PortMenu up to its first '$', or the whole string if it has no '$'.
std::string menuText() {
  std::string s(PortMenu);
  return s.substr(0, s.find('$'));
}

TEST(StartUp, OnlyYesBringsTheSoundSideUp) {
  // Any answer but y or Y, including no key at all, ends at once with exit 0: only the question
  // and a line break are shown, and the card is never claimed.
  for (std::string key : {"n", "N", "\x1b", "\r", "x", ""}) {
    ProgramRun r(key);
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.console.output, "Do you have a gus? [Y/N] \r\n") << key;
    EXPECT_EQ(r.program.show.CardInUse, 0);
  }
  // With an empty folder the module is missing, so after the port menu is shown the run ends
  // without the show.
  for (std::string key : {"y2", "Y2"}) {
    const test::TempFolder folder;
    const auto& dir = folder.path();
    ProgramRun r(key, dir);
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.console.output, "Do you have a gus? [Y/N] \r\n" + menuText());
  }
}

TEST(StartUp, PortMenuKeys) {
  struct Case {
    int key;
    uint16_t port;
  };
  // Only digits naming a listed port move it (1 to 0x210, 3 to 0x230, 8 to 0x280); 0, 2, 9, a zero
  // byte, letters and end of input all give 0x220.
  for (Case c :
       {Case{'0', 0x220}, Case{'1', 0x210}, Case{'2', 0x220}, Case{'3', 0x230}, Case{'8', 0x280},
        Case{'9', 0x220}, Case{0, 0x220}, Case{'a', 0x220}, Case{EndOfInputKey, 0x220}})
    EXPECT_EQ(portForKey(static_cast<uint8_t>(c.key)), c.port) << c.key;
}

// After a yes: card reset, then the module (uploads, then pans), then the timer, then the mask.
TEST(StartUp, BringsTheSoundSideUpInOrder) {
  ProgramRun r("y2", KV_SOURCE_DIR);
  std::vector<std::string> events;
  auto note = [&](const std::string& e) {
    if (events.empty() || events.back() != e) events.push_back(e);
  };
  uint16_t selected = 0;
  // Only writes are kept. A write to 0x323 selects the register that later writes to 0x325 reach,
  // and note() drops repeats, so a run of uploads counts as one event.
  r.pc.bus.setTracer([&](IoAccess a, uint16_t port, uint16_t value) {
    bool write = a == IoAccess::Write8 || a == IoAccess::Write16;
    if (!write) return;
    if (port == 0x323)
      selected = value;
    else if (port == 0x323 + 2 && selected == 0x4C)
      note("reset " + std::to_string(value));
    else if (port == 0x327)
      note("upload");
    else if (port == 0x325 && selected == 0x0C)
      note("pan");
    else if (port == PitControlPort)
      note("timer");
    else if (port == 0x220)
      note("mix " + std::to_string(value));
    else if (port == PicMaskPort)
      note("mask " + std::to_string(value));
  });
  EXPECT_EQ(r.run(), 0);
  // The timer is written twice and the mask goes from 122 (0x7A) to 0 with mix going from 1 to 3,
  // one write of each on the way in and one on the way out.
  EXPECT_EQ(events,
            (std::vector<std::string>{"reset 0", "reset 1", "reset 7", "upload", "pan", "timer",
                                      "mix 1", "mask 122", "mask 0", "mix 3", "timer"}));
  EXPECT_EQ(r.program.show.CardInUse, 0xFFFF);
  EXPECT_EQ(r.program.player.module.PatternMemory, 0);  // freed on the way out
}

TEST(StartUp, MissingModuleEndsAtOnceWithoutGraphics) {
  const test::TempFolder folder;
  const auto& dir = folder.path();
  ProgramRun r("y2", dir);
  EXPECT_EQ(r.run(), 0);
  EXPECT_EQ(r.program.player.GusPort, 0x220);
  EXPECT_EQ(r.program.show.CardInUse, 0);
  EXPECT_EQ(r.program.player.loader.LoadStatus, LoadNoFile);
  EXPECT_EQ(r.pc.vga.retraceCount(), 0u);
  EXPECT_EQ(r.pc.vga.mode(), 0x03);
  EXPECT_TRUE(std::equal(EndScreen.begin(), EndScreen.end(), r.pc.vga.textBuffer.begin()));
}

TEST(StartUp, TheShowRunsWithTheKeyboardMaskedAndShutdownOpensEverything) {
  // With escapeAfter at 3, three frames are drawn, each with the mask at 0x7A and mode 0x13.
  ProgramRun r("n", ".", 3);
  std::vector<uint8_t> masks;
  std::vector<uint8_t> modes;
  r.frames.onFrame = [&](uint64_t, const Vga& vga) {
    masks.push_back(r.pc.pic.mask());
    modes.push_back(vga.mode());
  };
  EXPECT_EQ(r.run(), 0);
  EXPECT_EQ(masks, (std::vector<uint8_t>{0x7A, 0x7A, 0x7A}));
  EXPECT_EQ(modes, (std::vector<uint8_t>{0x13, 0x13, 0x13}));
  EXPECT_EQ(r.pc.pic.mask(), 0x00);
  EXPECT_EQ(r.pc.vga.mode(), 0x03);
  EXPECT_EQ(r.pc.vga.cursorRow(), 11);
  EXPECT_EQ(r.pc.vga.cursorColumn(), 0);
  EXPECT_TRUE(std::equal(EndScreen.begin(), EndScreen.end(), r.pc.vga.textBuffer.begin()));
  // Rows 10 to 24 stay blank.
  for (size_t i = EndScreen.size(); i < r.pc.vga.textBuffer.size(); i += 2)
    ASSERT_EQ(r.pc.vga.textBuffer[i], ' ');
}

// Esc ends the show at any frame: in the first drop, its hold, a slide, a hold, a later drop.
TEST(ShowLoop, EscapeEndsTheShowAtAnyDepth) {
  // The frames sit on each side of the boundaries in the cycle: 181/182, 322/323 and 520/521.
  for (uint64_t frame : {1u, 181u, 182u, 200u, 322u, 323u, 520u, 521u, 700u, 842u, 1000u, 1200u}) {
    ProgramRun r("n", ".", frame);
    EXPECT_EQ(r.run(), 0);
    EXPECT_EQ(r.pc.vga.retraceCount(), frame);
    EXPECT_EQ(r.pc.vga.mode(), 0x03);
  }
}

// The first drop and hold take 322 frames, then each cycle 660: slide 198, hold 140, drop 182,
// hold 140. The side turns after each slide.
TEST(ShowLoop, SidesFollowTheCycleTiming) {
  // 322 + 3 × 660 = 2302 frames. Slides end at 322 + 198 = 520, then every 660 frames after that.
  ProgramRun r("n", ".", 322 + 3 * 660);
  std::vector<uint64_t> turns;
  uint16_t side = SideLeft;
  r.frames.onFrame = [&](uint64_t frame, const Vga&) {
    if (r.program.show.state.side != side) {
      side = r.program.show.state.side;
      turns.push_back(frame);
    }
  };
  r.run();
  // The toggle happens after the slide's last frame (frame 520), before the hold draws 521.
  EXPECT_EQ(turns, (std::vector<uint64_t>{520, 1180, 1840}));
}

TEST(ShowLoop, KeysOtherThanEscapeDoNothing) {
  ProgramRun r("n", ".", 100);
  // A release of Esc and Enter (0x1C) alternate on each frame, yet the show runs all 100 frames
  // that escapeAfter allows.
  r.frames.onFrame = [&](uint64_t frame, const Vga&) {
    r.pc.keyboard.press(frame % 2 ? ScanEscReleased : 0x1C);  // Esc released, Enter
  };
  r.run();
  EXPECT_EQ(r.pc.vga.retraceCount(), 100u);
}

}  // namespace
}  // namespace kv
