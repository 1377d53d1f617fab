// The window's keys on SDL's dummy video driver (no display needed): Pause freezes the machine
// and says so in the title; F12 and Ctrl+F5 save a paletted PNG shown at 4:3, Shift+F12 the
// picture enlarged to 4:3, and the title says which. The window console: questions answered with
// keys typed in the window, the close button as Esc, the end screen held until a key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/sdl/sdl_host.h"
#include "host/sdl/window_console.h"
#include "support/fake_machine.h"
#include "support/host_files.h"

namespace kv {
namespace {

// The data of the first chunk of this type in a PNG file; empty when there is none.
std::string pngChunk(const std::string& png, const std::string& type) {
  for (size_t at = 8; at + 12 <= png.size();) {
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(png[i])); };
    uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
    if (png.compare(at + 4, 4, type) == 0) return png.substr(at + 8, length);
    at += 12 + length;
  }
  return {};
}
uint32_t be32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
         static_cast<uint8_t>(s[at + 1]) << 16 | static_cast<uint8_t>(s[at + 2]) << 8 |
         static_cast<uint8_t>(s[at + 3]);
}

void press(SDL_Keycode key, Uint16 modifiers = 0) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.keysym.sym = key;
  event.key.keysym.mod = modifiers;
  SDL_PushEvent(&event);
}

// The window's sound in these tests: silence.
void silence(int16_t* stereo, size_t frames) {
  std::fill(stereo, stereo + 2 * frames, 0);
}

// A window with its own console, as a run with questions has it, started with silence.
struct ConsoleWindow {
  SdlHost host{HostOptions{}};
  WindowConsole console{host};
  Pc pc{host, console};
  ConsoleWindow() { host.start(pc, silence); }
};

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    folder_ = test::scratchFolder(std::string("window_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
  }
  void TearDown() override { std::filesystem::current_path(previous_); }
  std::filesystem::path folder_, previous_;
};

TEST_F(Window, ScreenshotsArePalettedPngsShownAt4By3AndConfirmedInTheTitle) {
  SdlHost host(HostOptions{});
  test::ScriptConsole console;
  Pc pc(host, console);
  host.start(pc, silence);
  pc.vga.setMode(0x13);
  pc.vga.frameBuffer[0] = 5;
  ASSERT_TRUE(host.waitRetrace(pc.vga));
  EXPECT_EQ(host.title(), "Kelvado");

  press(SDLK_F12);
  ASSERT_TRUE(host.waitRetrace(pc.vga));
  EXPECT_EQ(host.title(), "Kelvado - saved kelvado-0001.png (320x200, paletted)");
  press(SDLK_F5, KMOD_LCTRL);
  ASSERT_TRUE(host.waitRetrace(pc.vga));
  EXPECT_EQ(host.title(), "Kelvado - saved kelvado-0002.png (320x200, paletted)");
  press(SDLK_F12, KMOD_LSHIFT);
  ASSERT_TRUE(host.waitRetrace(pc.vga));
  EXPECT_EQ(host.title(), "Kelvado - saved kelvado-0003.png (1600x1200, 4:3)");
  EXPECT_EQ(test::listing(folder_), "kelvado-0001.png kelvado-0002.png kelvado-0003.png");

  // The 4:3 picture: every pixel five columns wide and six rows high, nothing to correct.
  std::string crisp = test::slurp("kelvado-0003.png");
  std::string crispHeader = pngChunk(crisp, "IHDR");
  ASSERT_EQ(crispHeader.size(), 13u);
  EXPECT_EQ(be32(crispHeader, 0), 1600u);
  EXPECT_EQ(be32(crispHeader, 4), 1200u);
  EXPECT_EQ(crispHeader[9], 3);
  EXPECT_EQ(pngChunk(crisp, "pHYs"), "");

  std::string png = test::slurp("kelvado-0001.png");
  std::string header = pngChunk(png, "IHDR");
  ASSERT_EQ(header.size(), 13u);
  EXPECT_EQ(be32(header, 0), 320u);
  EXPECT_EQ(be32(header, 4), 200u);
  EXPECT_EQ(header[9], 3);  // colour type 3: paletted
  EXPECT_EQ(pngChunk(png, "PLTE").size(), 768u);
  // pHYs: pixels per unit across and down; 320 by 200 pixels of that shape make a 4:3 picture.
  std::string phys = pngChunk(png, "pHYs");
  ASSERT_EQ(phys.size(), 9u);
  uint64_t across = be32(phys, 0), down = be32(phys, 4);
  EXPECT_EQ(320 * down * 3, 200 * across * 4) << across << ":" << down;
  host.stop();
}

TEST_F(Window, PauseFreezesPictureAndSoundAndSaysSoInTheTitle) {
  SdlHost host(HostOptions{});
  test::ScriptConsole console;
  Pc pc(host, console);
  std::atomic<uint64_t> soundFrames{0};
  host.start(pc, [&](int16_t* stereo, size_t frames) {
    std::fill(stereo, stereo + 2 * frames, 0);
    soundFrames += frames;
  });
  pc.vga.setMode(0x13);
  ASSERT_TRUE(host.waitRetrace(pc.vga));
  // The sound runs (it drives the machine's timer) until the pause.
  auto start = std::chrono::steady_clock::now();
  while (soundFrames == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    ASSERT_TRUE(host.waitRetrace(pc.vga));
  ASSERT_GT(soundFrames.load(), 0u);

  uint64_t whilePausedFirst = 0, whilePausedLast = 0;
  std::string pausedTitle;
  press(SDLK_PAUSE);  // queued now, so the next wait takes it
  std::thread user([&] {
    for (int i = 0; i < 1000 && !host.paused(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    whilePausedFirst = soundFrames;
    pausedTitle = host.title();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    whilePausedLast = soundFrames;
    press(SDLK_PAUSE);
  });
  ASSERT_TRUE(host.waitRetrace(pc.vga));  // held here for the whole pause
  user.join();
  EXPECT_EQ(whilePausedFirst, whilePausedLast);
  EXPECT_EQ(pausedTitle, "Kelvado - paused (Pause resumes)");
  EXPECT_EQ(host.title(), "Kelvado");
  EXPECT_FALSE(host.paused());

  // Esc ends the show even while paused.
  press(SDLK_PAUSE);
  press(SDLK_ESCAPE);
  EXPECT_FALSE(host.waitRetrace(pc.vga));
  host.stop();
}

void type(const char* text) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  std::snprintf(event.text.text, sizeof event.text.text, "%s", text);
  SDL_PushEvent(&event);
}

TEST_F(Window, ConsoleTakesKeysFromTheWindowAndHoldsTheEndScreenUntilAKey) {
  ConsoleWindow window;
  auto& [host, console, pc] = window;
  console.write("Do you have a gus? [Y/N] \r\n");
  EXPECT_EQ(console.screen().row, 1);
  // Letters come as typed text, Esc and Enter as key presses; both in the order pressed, none
  // lost when they arrive together; Alt+Enter, F11, F1 and Pause are the window's and no key for
  // the program.
  press(SDLK_F1);
  press(SDLK_F11);
  press(SDLK_PAUSE);
  press(SDLK_F1);
  press(SDLK_F11);
  press(SDLK_y);
  type("y");
  press(SDLK_RETURN, KMOD_LALT);
  press(SDLK_2);
  type("2");
  press(SDLK_ESCAPE);
  press(SDLK_RETURN);
  EXPECT_EQ(console.readKey(), 'y');
  EXPECT_FALSE(host.paused());
  EXPECT_EQ(console.readKey(), '2');
  EXPECT_EQ(console.readKey(), 0x1B);
  EXPECT_EQ(console.readKey(), 0x0D);

  // F12 in text mode saves the text screen, 640x400 in its 16 colours.
  press(SDLK_F12);
  press(SDLK_n);
  type("n");
  EXPECT_EQ(console.readKey(), 'n');
  EXPECT_EQ(host.title(), "Kelvado - saved kelvado-0001.png (640x400, paletted)");

  // The end screen with a line below it, held until a key.
  pc.vga.setMode(0x03);
  pc.vga.textBuffer[0] = 0xDA;
  pc.vga.setCursor(0, 11, 0);
  std::thread user([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    press(SDLK_SPACE);
    type(" ");
  });
  auto start = std::chrono::steady_clock::now();
  console.holdEndScreen(pc.vga, {"kelvado: no music: kelvado.mod was not found in /x"});
  user.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(console.screen().cells[0], 0xDA);
  EXPECT_EQ(console.screen().cells[11 * 160 + 2 * 9], 'n');  // "kelvado: no music"
  EXPECT_EQ(console.screen().row, 12);
  host.stop();
}

TEST_F(Window, ClosingTheWindowAtAQuestionEndsTheShowAtOnceWithoutHolding) {
  ConsoleWindow window;
  auto& [host, console, pc] = window;
  console.write("Do you have a gus? [Y/N] \r\n");
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  EXPECT_EQ(console.readKey(), 0x1B);
  EXPECT_TRUE(host.closed());
  pc.vga.setMode(0x13);
  EXPECT_FALSE(host.waitRetrace(pc.vga));  // Esc, at the show's first frame
  auto start = std::chrono::steady_clock::now();
  console.holdEndScreen(pc.vga, {});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  host.stop();
}

TEST_F(Window, LinesBeforeTheQuestionGoOnTheTextScreenAndCtrlQQuitsToTheEndScreen) {
  ConsoleWindow window;
  auto& [host, console, pc] = window;
  console.say("no audio device (none); the music plays unheard");
  console.write("Do you have a gus? [Y/N] \r\n");
  EXPECT_EQ(console.screen().cells[0], 'k');
  EXPECT_EQ(console.screen().cells[160], 'D');  // the question below the line
  // Ctrl+Q at the question: no card, and the show ends at its first frame.
  press(SDLK_q, KMOD_LCTRL);
  EXPECT_EQ(console.readKey(), 0x1B);
  pc.vga.setMode(0x13);
  EXPECT_FALSE(host.waitRetrace(pc.vga));
  host.stop();
}

TEST_F(Window, MuteAndVolumeAreTheHostsAndKeptWithTheWindowsPlace) {
  HostOptions options;
  options.settingsFile = (folder_ / "config" / "window.conf").string();
  std::filesystem::create_directories(folder_ / "config");
  test::spit(folder_ / "config" / "window.conf", "volume = 50\nsize = 400x300\n");
  {
    SdlHost host(options);
    test::ScriptConsole console;
    Pc pc(host, console);
    host.start(pc, silence);
    EXPECT_EQ(host.volume(), 50);
    pc.vga.setMode(0x13);
    ASSERT_TRUE(host.waitRetrace(pc.vga));
    press(SDLK_m);
    ASSERT_TRUE(host.waitRetrace(pc.vga));
    EXPECT_TRUE(host.muted());
    press(SDLK_PLUS);  // unmutes, one step up
    press(SDLK_EQUALS);
    press(SDLK_MINUS);
    ASSERT_TRUE(host.waitRetrace(pc.vga));
    EXPECT_FALSE(host.muted());
    EXPECT_EQ(host.volume(), 60);
    for (int i = 0; i < 12; ++i) press(SDLK_KP_MINUS);
    ASSERT_TRUE(host.waitRetrace(pc.vga));
    EXPECT_EQ(host.volume(), 0);
    press(SDLK_KP_PLUS);
    ASSERT_TRUE(host.waitRetrace(pc.vga));
    host.stop();
  }
  SettingsRead kept = loadWindowSettings(options.settingsFile);
  EXPECT_EQ(kept.problem, "");
  EXPECT_EQ(kept.settings.volume, 10);
  EXPECT_EQ(kept.settings.width, 400);
  EXPECT_EQ(kept.settings.height, 300);
  EXPECT_FALSE(kept.settings.fullscreen);

  // A broken file: said once, and the defaults.
  test::spit(options.settingsFile, "volume = loud\n");
  std::vector<std::string> said;
  SdlHost host(options);
  host.say = [&said](const std::string& line) { said.push_back(line); };
  test::ScriptConsole console;
  Pc pc(host, console);
  host.start(pc, silence);
  EXPECT_EQ(host.volume(), 100);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("line 1 does not read as a setting; it is ignored"), std::string::npos);
  host.stop();
}

}  // namespace
}  // namespace kv
