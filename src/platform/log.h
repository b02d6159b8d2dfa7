// The process-wide log: one line per message on standard error, prefixed
// with the local date and time ("2026/01/02 15:04:05 message").
#pragma once

#include <string_view>

namespace quorvin::log {

// Writes one log line.
void Print(std::string_view message);

// Writes one log line, then ends the process at once with status 1: no
// clean-up runs (standard output is flushed first).
[[noreturn]] void Fatal(std::string_view message);

}  // namespace quorvin::log
