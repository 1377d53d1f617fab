// kelvado in a real terminal (a pseudo-terminal): keys that send escape sequences, Ctrl-Z at the
// questions and during the show, Ctrl-\ and Ctrl-C, fatal signals, colours, and the terminal's
// mode afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pty_run.h"
#include "support/temp_folder.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

const std::string Kelvado = "'" KV_BINARY_DIR "/kelvado'";
const std::string Question = "Do you have a gus? [Y/N]";
const std::string EndScreenCorner = "\xE2\x94\x94";  // └, the end screen's last row

fs::path scratch(const std::string& name) {
  return scratchFolder("tty_" + name);
}

bool keyMode(const termios& t) {
  return !(t.c_lflag & (ECHO | ICANON));
}
bool asFound(const termios& t) {
  return (t.c_lflag & ECHO) && (t.c_lflag & ICANON);
}

// Keys at the two questions are read whole: the rest of an escape sequence neither answers the
// next question nor reaches the shell after exit.
TEST(KelvadoInATerminal, EscapeSequencesAreOneKeyAndNothingIsLeftForTheShell) {
  struct Case {
    const char* name;
    std::string keys;
    bool portMenu;  // the answer was yes
  };
  const Case cases[] = {
      {"Up at the card question: no", "\x1b[A", false},
      {"Down (application mode) at the card question", "\x1bOB", false},
      {"F5 at the card question", "\x1b[15~", false},
      {"Home at the card question", "\x1b[1~", false},
      {"a lone Esc: no", "\x1b", false},
      {"yes, then Down at the port menu: 220h", "y\x1b[B", true},
      {"yes, then F1 at the port menu", "y\x1bOP", true},
  };
  fs::path dir = scratch("keys");
  for (const Case& c : cases) {
    PtyRun run(
        Kelvado + " --headless --frames 5; echo \"[rc=$?]\"; read -r rest; echo \"[rest=$rest]\"",
        dir);
    ASSERT_TRUE(run.expect(Question)) << c.name << run.shown;
    run.type(c.keys);
    ASSERT_TRUE(run.expect("[rc=")) << c.name << run.shown;
    EXPECT_TRUE(run.expect("[rc=0]")) << c.name << run.shown;
    EXPECT_EQ(run.shown.find("Select GUS-port") != std::string::npos, c.portMenu) << c.name;
    EXPECT_TRUE(asFound(run.mode())) << c.name;
    run.type("\n");
    EXPECT_TRUE(run.expect("[rest=]")) << c.name << run.shown.substr(run.shown.find("[rc="));
    run.finish();
  }
}

// Ctrl-\ and Ctrl-C end the show the way Esc does: the end screen and the terminal as found; the
// status (130) says that an interrupt ended it.
TEST(KelvadoInATerminal, CtrlBackslashAndCtrlCEndCleanly) {
  struct Case {
    const char* name;
    std::string key;
    bool duringShow;
  };
  const Case cases[] = {
      {"Ctrl-\\ during the show", "\x1c", true},
      {"Ctrl-C during the show", "\x03", true},
      {"Ctrl-\\ at the question", "\x1c", false},
  };
  fs::path dir = scratch("signals");
  for (const Case& c : cases) {
    PtyRun run(Kelvado + " --headless; echo \"[rc=$?]\"", dir);
    ASSERT_TRUE(run.expect(Question)) << c.name;
    if (c.duringShow) {
      run.type("n");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    run.type(c.key);
    EXPECT_TRUE(run.expect("[rc=130]")) << c.name << run.shown;
    EXPECT_NE(run.shown.find(EndScreenCorner), std::string::npos) << c.name;
    EXPECT_TRUE(asFound(run.mode())) << c.name;
    run.finish();
  }
}

// Ctrl-Z gives the terminal back as it was found while kelvado is stopped; after fg it is in key
// mode again and the run goes on. bash with job control stands in for the user's shell.
TEST(KelvadoInATerminal, CtrlZSuspendsWithTheTerminalRestoredAndResumes) {
  struct Case {
    const char* name;
    bool duringShow;
  };
  const Case cases[] = {{"at the card question", false}, {"during the show", true}};
  fs::path dir = scratch("suspend");
  for (const Case& c : cases) {
    std::string frames = c.duringShow ? "" : " --frames 5";
    PtyRun run("set -m; " + Kelvado + " --headless" + frames +
                   "; echo \"[stopped $?]\"; read -r go; fg >/dev/null; echo \"[rc=$?]\"",
               dir);
    ASSERT_TRUE(run.expect(Question)) << c.name;
    ASSERT_TRUE(run.echoBecomes(false)) << c.name;
    if (c.duringShow) {
      run.type("n");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    run.type("\x1a");
    ASSERT_TRUE(run.expect("[stopped 148]")) << c.name << run.shown;
    EXPECT_TRUE(asFound(run.mode())) << c.name;
    run.type("go\n");
    EXPECT_TRUE(run.echoBecomes(false)) << c.name << ": key mode again after fg";
    EXPECT_TRUE(keyMode(run.mode())) << c.name;
    run.type(c.duringShow ? "\x03" : "n");
    EXPECT_TRUE(run.expect(c.duringShow ? "[rc=130]" : "[rc=0]")) << c.name << run.shown;
    EXPECT_NE(run.shown.find(EndScreenCorner), std::string::npos) << c.name;
    EXPECT_TRUE(asFound(run.mode())) << c.name;
    run.finish();
  }
}

// A signal that ends the process still gives the terminal back as it was found, and removes the
// recording's temporary file.
TEST(KelvadoInATerminal, FatalSignalsRestoreTheTerminal) {
  fs::path dir = scratch("fatal");
  for (int signal : {SIGALRM, SIGUSR1, SIGSEGV, SIGABRT}) {
    PtyRun run("exec " + Kelvado + " --headless --wav out.wav", dir);
    ASSERT_TRUE(run.expect(Question)) << signal;
    ASSERT_TRUE(run.echoBecomes(false)) << signal;
    kill(run.pid(), signal);
    // Ended by the signal; under a sanitizer, SIGSEGV goes on to its report, which exits 1.
    int status = run.finish();
    EXPECT_TRUE(status == 128 + signal || (signal == SIGSEGV && status == 1))
        << signal << ": " << status;
    EXPECT_TRUE(asFound(run.mode())) << signal;
    EXPECT_TRUE(fs::is_empty(dir)) << signal;
  }
}

TEST(KelvadoInATerminal, ColoursUnlessNoColorOrADumbTerminal) {
  struct Case {
    const char* environment;
    bool clear, colour;
  };
  const Case cases[] = {
      {"", true, true},
      {"NO_COLOR=1", true, false},
      {"TERM=dumb", false, false},
  };
  fs::path dir = scratch("colour");
  for (const Case& c : cases) {
    PtyRun run(std::string(c.environment) + " " + Kelvado + " --headless --frames 1 <<< n", dir);
    EXPECT_EQ(run.finish(), 0) << c.environment;
    EXPECT_EQ(run.shown.find("\x1b[H\x1b[2J") != std::string::npos, c.clear) << c.environment;
    EXPECT_EQ(run.shown.find("\x1b[0;") != std::string::npos, c.colour) << c.environment;
    EXPECT_NE(run.shown.find(EndScreenCorner), std::string::npos) << c.environment;
  }
}

TEST(KelvadoInATerminal, VideoShowsProgressOnATerminal) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg is not installed";
  fs::path dir = scratch("progress");
  PtyRun run(Kelvado + " --headless --frames 70 --video out.mkv <<< n", dir);
  EXPECT_EQ(run.finish(60000), 0) << run.shown;
  EXPECT_NE(run.shown.find("out.mkv: frame "), std::string::npos) << run.shown;
  EXPECT_NE(run.shown.find(" of 70 ("), std::string::npos) << run.shown;
  EXPECT_NE(run.shown.find("x real time"), std::string::npos) << run.shown;
  EXPECT_TRUE(fs::exists(dir / "out.mkv"));
}

}  // namespace
}  // namespace kv::test
