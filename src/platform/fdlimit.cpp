/*
 * Lifts the soft limit on open descriptors to the hard limit, does nothing when they already
 * match, and fails with the system's error text otherwise.
 */
#include "platform/fdlimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quorvin {

Status RaiseOpenFilesLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return Fail(std::string("getrlimit: ") + std::strerror(errno));
  if (lim.rlim_cur == lim.rlim_max) return {};
  lim.rlim_cur = lim.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return Fail(std::string("setrlimit: ") + std::strerror(errno));
  return {};
}

}  // namespace quorvin
