// The terminal's mode while a program runs in one: keys one at a time without echo, the settings
// as found on every way out (normal end, Ctrl-C, Ctrl-\, a fatal signal), unread input dropped at
// exit, and Ctrl-Z suspending with the terminal restored, back in key mode on resume.
// Thread rules: foreground; the signal handlers only restore or re-enter the terminal's mode,
// remove temporary output files, stop helper programs, and set the interrupt flag.
#pragma once
#include <atomic>

namespace kv {

// Set by SIGINT, SIGQUIT, SIGTERM and SIGHUP; the programs end as if Esc had been pressed. A
// second of these signals ends the process at once, killed by that signal (a shell's status
// 128 + the signal, 130 for Ctrl-C; SIGQUIT exits with 131 without a core dump), with helpers
// stopped and temporary files removed.
std::atomic<bool>& interruptRequested();
// The signal that set interruptRequested() (0: none, or set by the program itself).
std::atomic<int>& interruptSignal();

// Installs the signal handlers (once per process): SIGINT, SIGQUIT, SIGTERM and SIGHUP set
// interruptRequested(), and a second one ends the process as above; SIGTSTP restores the
// terminal and suspends, and the return (SIGCONT) re-enters key mode; fatal signals restore the
// terminal, remove temporary output files, stop helpers and end the process as the signal
// would; SIGPIPE is ignored (a closed pipe shows as a write error).
void installTerminalGuards();
// Puts the terminal into key mode: no line editing, no echo; Ctrl-C, Ctrl-Z and Ctrl-\ keep
// their signals. Keeps the settings as found for restoreTerminal(). False when fd is not a
// terminal.
bool enterKeyMode(int fd);
// Puts the terminal back as it was found and drops input not read yet (idempotent).
void restoreTerminal();

}  // namespace kv
