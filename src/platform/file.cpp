/*
 * Reads whole files through raw descriptors, retrying reads cut short by signals, and creates
 * directory chains by recursing to the parent before each mkdir.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvin {

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::string text = "open " + path + ": " + std::strerror(errno);
    // ENOENT becomes NotFound; every other open failure is IO.
    return Fail(errno == ENOENT ? Error::NotFound(std::move(text)) : Error::IO(std::move(text)));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The reason is taken before close, which may change errno.
      std::string reason = std::strerror(errno);
      ::close(fd);
      return Fail(Error::IO("read " + path + ": " + reason));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Status MakeDirs(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  // Trailing slashes are dropped, except for a lone "/"; an empty path or an existing directory
  // succeeds at once.
  if (d.empty() || isDir(d)) return {};
  size_t slash = d.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto s = MakeDirs(d.substr(0, slash)); !s) return Fail(s.error());
  }
  // EEXIST counts as success only when the path is a directory, such as one made concurrently.
  if (::mkdir(d.c_str(), 0755) != 0 && !(errno == EEXIST && isDir(d)))
    return Fail(Error::IO("mkdir " + d + ": " + std::strerror(errno)));
  return {};
}

}  // namespace quorvin
