#include "host/terminal/terminal_mode.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include "output/output_file.h"

namespace kv {

namespace {

// The terminal as found and in key mode, kept where the signal handlers can reach it.
struct TerminalState {
  int fd = -1;
  termios found{};
  termios keyMode{};
  std::atomic<bool> saved{false};      // `found` holds the settings as found
  std::atomic<bool> wanted{false};     // the program wants key mode (until restoreTerminal)
  std::atomic<bool> inKeyMode{false};  // key mode is set now
};
TerminalState& terminalState() {
  static TerminalState s;
  return s;
}

// Puts back the settings as found; the mode can be entered again on resume.
void leaveKeyMode(bool dropInput) {
  TerminalState& s = terminalState();
  if (!s.saved.load() || !s.inKeyMode.exchange(false)) return;
  if (dropInput) tcflush(s.fd, TCIFLUSH);
  tcsetattr(s.fd, TCSANOW, &s.found);
}

// Key mode again after a suspension, when the program still wants it and runs in the
// foreground (from the background the change would stop the process).
void reenterKeyMode() {
  TerminalState& s = terminalState();
  if (!s.saved.load() || !s.wanted.load() || s.inKeyMode.load() || tcgetpgrp(s.fd) != getpgrp())
    return;
  if (tcsetattr(s.fd, TCSANOW, &s.keyMode) == 0) s.inKeyMode.store(true);
}

// The first interrupt asks the program to end as Esc does (recordings are still finished); a
// second one ends it at once, as the signal ends a program that does not catch it: helper
// programs stopped and temporary files removed, so nothing is left under a final name.
void onInterrupt(int signal) {
  if (!interruptRequested().exchange(true)) {
    interruptSignal().store(signal);
    return;
  }
  leaveKeyMode(true);
  removeTemporaryOutputs();
  if (signal == SIGQUIT) _exit(128 + SIGQUIT);  // the same status, without a core dump
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  raise(signal);  // delivered as this handler returns
}

void onSuspend(int) {
  int savedErrno = errno;
  leaveKeyMode(false);
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t suspend;
  sigemptyset(&suspend);
  sigaddset(&suspend, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &suspend, nullptr);
  raise(SIGTSTP);  // stops here until SIGCONT
  struct sigaction action {};
  action.sa_handler = onSuspend;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
  reenterKeyMode();
  errno = savedErrno;
}

void onContinue(int) {
  int savedErrno = errno;
  reenterKeyMode();
  errno = savedErrno;
}

// The actions the fatal signals had before ours (the default, or a sanitizer's report), by
// signal number.
std::array<struct sigaction, 65>& previousActions() {
  static std::array<struct sigaction, 65> actions{};
  return actions;
}

// Restores the terminal, then hands the signal to the action it had before: it is delivered again
// as this handler returns, and ends the process as it would have.
void onFatal(int signal) {
  leaveKeyMode(true);
  removeTemporaryOutputs();
  sigaction(signal, &previousActions()[signal], nullptr);
  raise(signal);
}

// Installs `handler` for `signal`, unless the signal was ignored when the program started (nohup,
// a background job of a shell without job control): that choice is the user's.
void handle(int signal, void (*handler)(int)) {
  struct sigaction action {
  }, previous{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked wait returns at once
  if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
  if (signal < static_cast<int>(previousActions().size())) previousActions()[signal] = previous;
  sigaction(signal, &action, nullptr);
}

constexpr int InterruptSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
// Signals whose default action ends the process.
constexpr int FatalSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT,
                                SIGSYS,  SIGTRAP, SIGXCPU, SIGALRM, SIGVTALRM,
                                SIGPROF, SIGUSR1, SIGUSR2, SIGPOLL, SIGPWR};

}  // namespace

std::atomic<bool>& interruptRequested() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<int>& interruptSignal() {
  static std::atomic<int> signal{0};
  return signal;
}

void restoreTerminal() {
  terminalState().wanted.store(false);
  leaveKeyMode(true);
}

bool enterKeyMode(int fd) {
  installTerminalGuards();
  TerminalState& s = terminalState();
  if (!isatty(fd)) return false;
  if (!s.inKeyMode.load()) {  // the settings as found now are the ones to restore
    termios found{};
    if (tcgetattr(fd, &found) != 0) return false;
    s.saved.store(false);
    s.fd = fd;
    s.found = found;
    s.keyMode = found;
    s.keyMode.c_lflag &= ~(ICANON | ECHO);
    s.keyMode.c_cc[VMIN] = 1;
    s.keyMode.c_cc[VTIME] = 0;
    s.saved.store(true);
  }
  s.wanted.store(true);
  if (tcsetattr(s.fd, TCSANOW, &s.keyMode) != 0) return false;
  s.inKeyMode.store(true);
  return true;
}

void installTerminalGuards() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int signal : InterruptSignals) handle(signal, onInterrupt);
    for (int signal : FatalSignals) handle(signal, onFatal);
    handle(SIGTSTP, onSuspend);
    handle(SIGCONT, onContinue);
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as a write error
    std::signal(SIGXFSZ, SIG_IGN);  // so does a file over the size limit
    std::atexit(restoreTerminal);
  });
}

}  // namespace kv
