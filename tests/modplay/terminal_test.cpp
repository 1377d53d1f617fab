// modplay live on a pseudo-terminal, the keys typed as a user types them: what quits and what
// does not, pause, the order positions, the files in turn, the song's end, the signals and the
// terminal's mode afterwards, and the status line's width and pace.
#include <gtest/gtest.h>

#include "modplay/process.h"
#include "modplay/song_file.h"

namespace kv::test {
namespace {

// A song of `positions` patterns of 64 rows at speed 31: 40 s a pattern, longer than any test.
TestSong longSong(int positions, const std::string& title = "long song") {
  TestSong s;
  s.title = title;
  s.orders.clear();
  for (int p = 0; p < positions; ++p) {
    s.orders.push_back(uint8_t(p));
    s.cells.push_back({p, 0, 3, 0xF, 31});
    s.cells.push_back({p, 0, 0, 0, 0, NoteC2, 1});
  }
  return s;
}

// The status lines drawn: what follows each carriage return, the line erase taken off.
std::vector<std::string> statusLines(const std::string& output) {
  std::vector<std::string> lines;
  size_t at = 0;
  while ((at = output.find('\r', at)) != std::string::npos) {
    size_t end = output.find_first_of("\r\n", at + 1);
    std::string line = output.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    if (size_t erase = line.find("\x1b[K"); erase != std::string::npos) line.erase(erase);
    if (!line.empty()) lines.push_back(line);
    at += 1;
  }
  return lines;
}

constexpr int StartMs = 5000;  // enough for the program to come up on a busy machine

struct KeyCase {
  const char* name;
  std::string keys;
};

TEST(ModplayKeys, QuitKeysEndAtOnceWithTheTerminalAsFound) {
  TempFolder folder;
  folder.write("song.mod", longSong(1));
  for (const KeyCase& c : std::vector<KeyCase>{{"q", "q"}, {"Q", "Q"}, {"lone Esc", "\x1b"}}) {
    SCOPED_TRACE(c.name);
    PtyModplay run({"song.mod"}, folder.path());
    ASSERT_TRUE(run.read(StartMs, "song.mod")) << run.output();
    ASSERT_TRUE(run.waitKeyMode(StartMs));
    run.type(c.keys);
    EXPECT_EQ(run.waitExit(3000), 0) << run.output();
    EXPECT_TRUE(run.asFound());
  }
}

// Volume, mutes, loop, seeking by seconds, the voice view and the help, each shown on screen.
TEST(ModplayKeys, EachKeyShowsWhatItDid) {
  TempFolder folder;
  folder.write("song.mod", longSong(1));  // 64 rows of 31 ticks: 39.7 s
  PtyModplay run({"song.mod"}, folder.path());
  ASSERT_TRUE(run.read(StartMs, "000/001")) << run.output();
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"+", "vol +6dB"},         {"+=", "vol +10dB"},
      {"------", "vol -2dB"},    {"]", "st 75%"},
      {"[[", "st 25%"},          {"l", "| loop"},
      {"2", "\u00d7"},           {"\x1b[A", "| 0:1"},
      {"\x1b[A\x1b[A", "| 0:3"}, {"\x1b[B\x1b[B\x1b[B", "| 0:0"},
      {"v", "smp  1  C-2"},      {"h", "this help"},
  };
  for (const auto& [keys, shows] : steps) {
    SCOPED_TRACE(keys);
    run.type(keys);
    EXPECT_TRUE(run.read(3000, shows)) << run.output();
  }
  run.type("q");
  EXPECT_EQ(run.waitExit(3000), 0);
  EXPECT_TRUE(run.asFound());
}

TEST(ModplayKeys, EscapeSequencesAreOneKeyAndNeverQuit) {
  TempFolder folder;
  folder.write("song.mod", longSong(1));
  const std::vector<KeyCase> cases = {
      {"Up", "\x1b[A"},      {"Down", "\x1b[B"}, {"F1", "\x1bOP"},
      {"F5", "\x1b[15~"},    {"Home", "\x1b[H"}, {"Ctrl-Left", "\x1b[1;5D"},
      {"PageUp", "\x1b[5~"}, {"Alt-x", "\x1bx"}, {"Linux F2", "\x1b[[B"},
  };
  PtyModplay run({"song.mod"}, folder.path());
  ASSERT_TRUE(run.read(StartMs, "song.mod")) << run.output();
  ASSERT_TRUE(run.waitKeyMode(StartMs));
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    run.type(c.keys);
    run.read(300);
    EXPECT_TRUE(run.running());
  }
  run.type("q");
  EXPECT_EQ(run.waitExit(3000), 0);
  EXPECT_TRUE(run.asFound());
}

TEST(ModplayKeys, SpacePausesAndArrowsStepThroughTheOrderPositions) {
  TempFolder folder;
  folder.write("song.mod", longSong(3));
  PtyModplay run({"song.mod"}, folder.path());
  ASSERT_TRUE(run.read(StartMs, "000/003")) << run.output();
  run.type(" ");
  EXPECT_TRUE(run.read(2000, "[paused]")) << run.output();
  run.type(" ");
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"\x1b[C", "001/003"}, {"\x1b[C", "002/003"}, {"\x1b[C", "002/003"},  // held at the last
      {"\x1b[D", "001/003"}, {"\x1b[D", "000/003"}, {"\x1b[D", "000/003"},  // and the first
  };
  for (const auto& [key, shows] : steps) {
    run.type(key);
    run.read(400);  // the step lands at the next tick; the line is redrawn within 50 ms
    std::vector<std::string> lines = statusLines(run.output());
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(shows), std::string::npos) << shows << "\n" << lines.back();
  }
  EXPECT_TRUE(run.running());
  run.type("q");
  EXPECT_EQ(run.waitExit(3000), 0);
}

TEST(ModplayKeys, FilesInTurnWithNextAndPrevious) {
  TempFolder folder;
  for (const char* name : {"a.mod", "b.mod", "c.mod"}) folder.write(name, longSong(1, name));
  PtyModplay run({"a.mod", "b.mod", "c.mod"}, folder.path());
  ASSERT_TRUE(run.read(StartMs, "[1/3] a.mod")) << run.output();
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"n", "[2/3] b.mod"}, {"p", "[1/3] a.mod"}, {"p", "[1/3] a.mod"},  // no file before
      {"n", "[2/3] b.mod"}, {"n", "[3/3] c.mod"},
  };
  for (const auto& [key, shows] : steps) {
    run.type(key);
    EXPECT_TRUE(run.read(StartMs, shows)) << shows << "\n" << run.output();
  }
  run.type("n");  // past the last file: the end
  EXPECT_EQ(run.waitExit(StartMs), 0) << run.output();
  EXPECT_TRUE(run.asFound());
}

TEST(ModplayKeys, ASongPlaysOnceAndTheNextFollowsByItself) {
  TempFolder folder;
  TestSong quick;  // 64 rows at speed 1: 1.28 s
  quick.cells = {{0, 0, 3, 0xF, 1}, {0, 0, 0, 0, 0, NoteC2, 1}};
  folder.write("quick.mod", quick);
  folder.write("broken.mod", std::vector<uint8_t>(100, 'x'));
  PtyModplay run({"quick.mod", "broken.mod", "quick.mod"}, folder.path());
  EXPECT_EQ(run.waitExit(15000), 1) << run.output();  // 1: a file was refused
  EXPECT_EQ(count(run.output(), "quick.mod:"), 2u) << run.output();
  EXPECT_NE(run.output().find("[1/3] quick.mod"), std::string::npos);
  EXPECT_NE(run.output().find("modplay: broken.mod: not a module"), std::string::npos);
  EXPECT_NE(run.output().find("[3/3] quick.mod"), std::string::npos);
  EXPECT_NE(run.output().find("0:01.2/0:01.2"), std::string::npos) << run.output();
  EXPECT_TRUE(run.asFound());
}

TEST(ModplaySignals, CtrlCAndCtrlBackslashEndCleanlyCtrlZSuspendsWithTheTerminalRestored) {
  TempFolder folder;
  folder.write("song.mod", longSong(1));
  struct EndCase {
    const char* name;
    const char* keys;  // typed, or else `signal` sent
    int signal;
    int status;  // 128 + the signal, ended by its own hand (the terminal restored)
  };
  for (const EndCase& c : std::vector<EndCase>{{"Ctrl-C", "\x03", 0, 130},
                                               {"Ctrl-\\", "\x1c", 0, 131},
                                               {"SIGTERM", "", SIGTERM, 143},
                                               {"SIGHUP", "", SIGHUP, 129}}) {
    SCOPED_TRACE(c.name);
    PtyModplay run({"song.mod"}, folder.path());
    ASSERT_TRUE(run.read(StartMs, "song.mod"));
    ASSERT_TRUE(run.waitKeyMode(StartMs));
    if (c.signal)
      run.signalJob(c.signal);
    else
      run.type(c.keys);
    EXPECT_EQ(run.waitExit(3000), c.status);
    EXPECT_TRUE(run.asFound());
  }
  PtyModplay run({"song.mod"}, folder.path());
  ASSERT_TRUE(run.read(StartMs, "song.mod"));
  ASSERT_TRUE(run.waitKeyMode(StartMs));
  run.type("\x1a");
  ASSERT_TRUE(run.waitStopped(3000));
  EXPECT_TRUE(run.asFound());
  run.signal(SIGCONT);
  run.read(500);
  EXPECT_TRUE(run.keyMode());
  run.type("q");
  EXPECT_EQ(run.waitExit(3000), 0);
  EXPECT_TRUE(run.asFound());
}

TEST(ModplayStatus, FitsTheTerminalAndComesAtMostTwentyTimesASecond) {
  TempFolder folder;
  folder.write("song.mod", longSong(2, "a title that is rather long"));
  for (int columns : {100, 60, 40}) {
    SCOPED_TRACE(columns);
    PtyModplay run({"song.mod"}, folder.path(), columns);
    ASSERT_TRUE(run.read(StartMs, "song.mod"));
    auto start = std::chrono::steady_clock::now();
    run.read(2000);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.type("q");
    run.waitExit(3000);
    std::vector<std::string> lines = statusLines(run.output());
    ASSERT_GT(lines.size(), 2u) << run.output();
    for (const std::string& line : lines) {
      size_t width = 0;
      for (char ch : line) width += (uint8_t(ch) & 0xC0) != 0x80;
      EXPECT_LT(width, size_t(columns)) << line;
    }
    // The drawing after the q's key (one more) and the last line aside.
    EXPECT_LE(double(lines.size()), seconds * 20 + 3) << lines.size() << " in " << seconds;
    EXPECT_EQ(lines.back().find("a title") != std::string::npos, columns == 100) << lines.back();
  }
}

}  // namespace
}  // namespace kv::test
