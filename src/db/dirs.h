// The directories of the database files: creating them, listing the
// namespace files.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

namespace quorvin::db {

// Creates dir and its missing parents with permissions 0755 (before the
// umask); an existing directory succeeds.
Status MakeDirs(const std::string& dir);

// The names of the namespace files ("<namespace>.db") in the directory
// "namespaces" of dataDir, in ascending byte order; directories (also
// through a link) are left out. A missing directory has none; any other
// listing failure is "open <dir>: <reason>".
Result<std::vector<std::string>> ListNamespaceFiles(const std::string& dataDir);

}  // namespace quorvin::db
