// The text screen: the end screen drawn from the text buffer, and the console on a terminal and
// on a pipe (line endings, colours, key mode).
#include "host/terminal/text_screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

namespace kv {
namespace {

// A pseudo-terminal: `user` is the program's side (a terminal), `screen` what the user sees.
struct Pty {
  Pty() { EXPECT_EQ(openpty(&screen, &user, nullptr, nullptr, nullptr), 0); }
  ~Pty() {
    close(screen);
    close(user);
  }
  std::string drain() {
    std::string out;
    char buffer[256];
    int flags = fcntl(screen, F_GETFL);
    fcntl(screen, F_SETFL, flags | O_NONBLOCK);
    for (ssize_t n; (n = read(screen, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    fcntl(screen, F_SETFL, flags);
    return out;
  }
  int screen = -1, user = -1;
};

// Sets (or unsets, with nullptr) an environment variable for the life of this object.
class Environment {
 public:
  Environment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~Environment() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::array<uint8_t, 4000> blankScreen() {
  std::array<uint8_t, 4000> cells{};
  for (size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = ' ';
    cells[i + 1] = 0x07;
  }
  return cells;
}

void put(std::array<uint8_t, 4000>& cells, int row, int col, std::string_view text, uint8_t attr) {
  for (size_t i = 0; i < text.size(); ++i) {
    cells[(row * 80 + col + i) * 2] = static_cast<uint8_t>(text[i]);
    cells[(row * 80 + col + i) * 2 + 1] = attr;
  }
}

TEST(EndScreen, PlainTextKeepsRowsUpToTheCursorWithCodePage437AsUtf8) {
  auto cells = blankScreen();
  put(cells, 0, 0, "\xDA\xC4\xBF", 0x0F);
  put(cells, 1, 0, "\xB3 Hi\xB3", 0x07);
  put(cells, 2, 3, "\x81\x86\x9B\x91", 0x08);  // ü å ¢ æ
  EXPECT_EQ(renderTextScreen(cells.data(), 4, false), "┌─┐\n│ Hi│\n   üå¢æ\n\n");
}

TEST(EndScreen, AnsiClearsTheScreenAndColoursByAttribute) {
  auto cells = blankScreen();
  put(cells, 0, 0, "A", 0x0F);
  put(cells, 0, 1, "B", 0x08);
  put(cells, 0, 2, "C", 0x07);
  std::string out = renderTextScreen(cells.data(), 1, true);
  EXPECT_EQ(out,
            "\x1b[H\x1b[2J"
            "\x1b[0;97;40mA\x1b[0;90;40mB\x1b[0;37;40mC\x1b[0m\n");
}

TEST(EndScreen, EveryCodePage437CharacterHasAUtf8Form) {
  for (int c = 0; c < 256; ++c) {
    std::string_view s = cp437ToUtf8(static_cast<uint8_t>(c));
    EXPECT_FALSE(s.empty()) << c;
    if (c >= 0x20 && c < 0x7F) {
      EXPECT_EQ(s, std::string(1, static_cast<char>(c)));
    }
  }
  EXPECT_EQ(cp437ToUtf8(0xC4), "─");
  EXPECT_EQ(cp437ToUtf8(0xD9), "┘");
  EXPECT_EQ(cp437ToUtf8(0xB0), "░");
}

TEST(ScreenStyle, ColoursOnlyOnATerminalThatWantsThem) {
  struct Case {
    const char* term;
    const char* noColour;
    ScreenStyle style;
  };
  const Case cases[] = {
      {"xterm-256color", nullptr, {true, true}},
      {"xterm-256color", "", {true, true}},  // an empty NO_COLOR does not count
      {"xterm-256color", "1", {true, false}},
      {"dumb", nullptr, {false, false}},
      {nullptr, nullptr, {true, true}},
  };
  Pty pty;
  for (const Case& c : cases) {
    Environment term("TERM", c.term), noColour("NO_COLOR", c.noColour);
    ScreenStyle s = screenStyleFor(pty.user);
    EXPECT_EQ(s.clear, c.style.clear)
        << (c.term ? c.term : "-") << " " << (c.noColour ? c.noColour : "-");
    EXPECT_EQ(s.colour, c.style.colour)
        << (c.term ? c.term : "-") << " " << (c.noColour ? c.noColour : "-");
  }
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ScreenStyle piped = screenStyleFor(pipeFds[1]);
  EXPECT_FALSE(piped.clear || piped.colour);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST(ScreenStyle, NoColourStillClearsButWritesNoAttributes) {
  uint8_t cells[160] = {'A', 0x1F, 'B', 0x0F};
  EXPECT_EQ(renderTextScreen(cells, 1, ScreenStyle{true, false}), "\x1b[H\x1b[2JAB\n");
  EXPECT_EQ(renderTextScreen(cells, 1, ScreenStyle{}), "AB\n");
}

// To a file or pipe the DOS line ending becomes the one the rest of the output uses.
TEST(TerminalConsole, OneLineEndingWhenPipedAndAsWrittenOnATerminal) {
  const std::string dos = "Do you have a gus? [Y/N] \r\nSelect GUS-port\r\n1...210h\r\n";
  std::FILE* file = std::tmpfile();
  {
    TerminalConsole console(-1, file);
    console.write(dos);
  }
  std::rewind(file);
  char text[128] = {};
  std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  EXPECT_STREQ(text, "Do you have a gus? [Y/N] \nSelect GUS-port\n1...210h\n");

  Pty pty;
  std::FILE* terminal = fdopen(dup(pty.user), "w");
  {
    TerminalConsole console(-1, terminal);
    console.write(dos);
  }
  std::fclose(terminal);
  std::string shown = pty.drain();
  // Written as it is; the terminal adds its own CR before each LF.
  EXPECT_EQ(shown, "Do you have a gus? [Y/N] \r\r\nSelect GUS-port\r\r\n1...210h\r\r\n");
}

TEST(TerminalConsole, KeyModeWhileItLivesThenTheSettingsAsFoundWithoutUnreadInput) {
  Pty pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.user, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);
  std::FILE* out = fdopen(dup(pty.user), "w");
  {
    TerminalConsole console(pty.user, out);
    termios during{};
    tcgetattr(pty.user, &during);
    EXPECT_FALSE(during.c_lflag & (ECHO | ICANON));
    EXPECT_TRUE(during.c_lflag & ISIG);  // Ctrl-C, Ctrl-Z and Ctrl-\ keep their signals
    ASSERT_EQ(write(pty.screen,
                    "\x1b[B"
                    "y"
                    "\x1b[D"
                    "left over",
                    16),
              16);
    EXPECT_EQ(console.readKey(), 0x00);  // Down: a key without a character, as DOS gives it
    EXPECT_EQ(console.readKey(), 'y');
    EXPECT_EQ(console.readKey(), 0x00);
  }
  std::fclose(out);
  termios after{};
  tcgetattr(pty.user, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  int waiting = -1;
  ioctl(pty.user, FIONREAD, &waiting);
  EXPECT_EQ(waiting, 0);  // "left over" was dropped
}

}  // namespace
}  // namespace kv
