// The exit statuses of kelvado and modplay.
#pragma once

namespace kv {

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;          // a failed write, a file that could not be played
constexpr int ExitUsage = 2;            // a bad command line, an output refused before the run
constexpr int InterruptedStatus = 130;  // Ctrl-C (SIGINT), as a shell reports it: 128 + 2

// The status of a run ended by `signal` (SIGTERM 143, SIGHUP 129), as a shell reports a process
// the signal killed; 130 when no signal is known (the flag set some other way).
constexpr int interruptedStatus(int signal) {
  return signal > 0 ? 128 + signal : InterruptedStatus;
}

}  // namespace kv
