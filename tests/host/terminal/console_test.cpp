// The console and the end screen on a terminal and on a pipe: line endings, colours, key mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "host/terminal/terminal.h"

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
    EXPECT_EQ(s.clear, c.style.clear) << (c.term ? c.term : "-") << " " << (c.noColour ? c.noColour : "-");
    EXPECT_EQ(s.colour, c.style.colour) << (c.term ? c.term : "-") << " " << (c.noColour ? c.noColour : "-");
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
    ASSERT_EQ(write(pty.screen, "\x1b[B" "y" "\x1b[D" "left over", 16), 16);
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
