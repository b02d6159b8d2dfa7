/*
 * Lists the namespace database files of a data directory, sorted by name.
 */
#include "db/dirs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace quorvin::db {

Result<std::vector<std::string>> ListNamespaceFiles(const std::string& dataDir) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(dataDir) / "namespaces";
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return names;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // A type that cannot be read counts as not a directory, so the entry is kept when its name
    // ends in .db.
    if (it->is_directory(type_ec)) continue;
    std::string name = it->path().filename().string();
    if (name.ends_with(".db")) names.push_back(std::move(name));
  }
  // An increment failure ends the loop and fails the whole listing.
  if (ec) return Fail(Error::IO("open " + dir.string() + ": " + ec.message()));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quorvin::db
