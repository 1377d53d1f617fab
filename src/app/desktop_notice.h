// A line for a user who has neither a window nor a terminal (kelvado started from a desktop menu
// with no display to open its window on): a desktop notification through notify-send when it is
// there and works, else the system log through logger (the journal, on most systems), so that
// the line is never lost.
#pragma once
#include <string>
#include <vector>

namespace kv {

// Runs `argv` (found on PATH) with its output on /dev/null; true when it ended with status 0.
bool runQuietly(const std::vector<std::string>& argv);

// Sends `line` by the first of the two ways that works; false when neither did.
bool noticeOnDesktop(const std::string& line);

}  // namespace kv
