// The terminal's mode and signals: key mode only on a terminal, the settings as found afterwards
// with unread input dropped, and the interrupt signals turned into a request to end, a second one
// ending the process.
#include "host/terminal/terminal_mode.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "output/output_file.h"
#include "support/temp_folder.h"

namespace kv {
namespace {

TEST(TerminalMode, KeyModeOnlyOnATerminalThenTheSettingsAsFoundWithoutUnreadInput) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  EXPECT_FALSE(enterKeyMode(pipeFds[0]));
  close(pipeFds[0]);
  close(pipeFds[1]);

  int screen = -1, user = -1;
  ASSERT_EQ(openpty(&screen, &user, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(user, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);
  ASSERT_TRUE(enterKeyMode(user));
  termios during{};
  tcgetattr(user, &during);
  EXPECT_FALSE(during.c_lflag & (ECHO | ICANON));
  EXPECT_TRUE(during.c_lflag & ISIG);
  EXPECT_EQ(during.c_cc[VMIN], 1);
  ASSERT_EQ(write(screen, "unread", 6), 6);
  restoreTerminal();
  restoreTerminal();  // a second call changes nothing
  termios after{};
  tcgetattr(user, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  int waiting = -1;
  ioctl(user, FIONREAD, &waiting);
  EXPECT_EQ(waiting, 0);
  close(screen);
  close(user);
}

TEST(TerminalMode, InterruptSignalsRequestTheEndInsteadOfEndingTheProcess) {
  installTerminalGuards();
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    interruptRequested().store(false);
    ASSERT_EQ(raise(signal), 0);
    EXPECT_TRUE(interruptRequested().load()) << signal;
  }
  interruptRequested().store(false);  // the console tests in this program read keys afterwards
}

// A second interrupt ends the process at once, as the signal ends a program that does not catch
// it (SIGQUIT with its status but no core dump), after removing the temporary files.
TEST(TerminalMode, ASecondInterruptEndsTheProcessAndRemovesTheTemporaryFiles) {
  const test::TempFolder folder;
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    const std::filesystem::path file = folder.path() / ("part-" + std::to_string(signal));
    std::ofstream(file) << "part";
    pid_t child = fork();
    if (child == 0) {
      installTerminalGuards();
      interruptRequested().store(false);
      registerTemporary(file);
      raise(signal);
      raise(signal);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (signal == SIGQUIT)
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGQUIT) << status;
    else
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": " << status;
    EXPECT_FALSE(std::filesystem::exists(file)) << signal;
  }
}

}  // namespace
}  // namespace kv
