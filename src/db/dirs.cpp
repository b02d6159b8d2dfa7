#include "db/dirs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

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
    if (auto s = MakeDirs(d.substr(0, slash)); !s) return Fail(s.error());
  }
  if (::mkdir(d.c_str(), 0755) != 0 && !(errno == EEXIST && IsDir(d)))
    return Fail(Error::IO("mkdir " + d + ": " + std::strerror(errno)));
  return {};
}

Result<std::vector<std::string>> ListNamespaceFiles(const std::string& dataDir) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(dataDir) / "namespaces";
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return names;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    std::string name = it->path().filename().string();
    if (name.ends_with(".db")) names.push_back(std::move(name));
  }
  if (ec) return Fail(Error::IO("open " + dir.string() + ": " + ec.message()));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quorvin::db
