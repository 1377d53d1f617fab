// The exit statuses of kelvado and modplay.
#pragma once

namespace kv {

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;          // a failed write, a file that could not be played
constexpr int ExitUsage = 2;            // a bad command line, an output refused before the run
constexpr int InterruptedStatus = 130;  // Ctrl-C (SIGINT), as a shell reports it: 128 + 2

}  // namespace kv
