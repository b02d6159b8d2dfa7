#include "db/dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace quorvin::db {

namespace {

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Status MakeDirs(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  if (d.empty() || IsDir(d)) return {};
  size_t slash = d.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto s = MakeDirs(d.substr(0, slash)); !s) return s;
  }
  if (::mkdir(d.c_str(), 0755) != 0 && !(errno == EEXIST && IsDir(d)))
    return Fail("mkdir " + d + ": " + std::strerror(errno));
  return {};
}

}  // namespace quorvin::db
