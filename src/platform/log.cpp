/*
 * Writes each message as one timestamped line to standard error, serialised by one mutex; Fatal
 * reuses Print before exiting.
 */
#include "platform/log.h"

#include "platform/clock.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace quorvin::log {

namespace {
std::mutex g_mu;

std::string Prefix() { return clock::FormatLogStamp(clock::Now()) + " "; }
}  // namespace

void Print(std::string_view message) {
  std::string line = Prefix();
  line.append(message);
  // A message already ending in a newline gets no second one.
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(g_mu);
  // One write per line so lines from several threads never interleave.
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
    // A failed or empty write drops the rest of the line instead of retrying.
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

void Fatal(std::string_view message) {
  Print(message);
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace quorvin::log
