// The namespace files of a data directory.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

namespace quorvin::db {

// The names of the namespace files ("<namespace>.db") in the directory
// "namespaces" of dataDir, in ascending byte order; directories (also
// through a link) are left out. A missing directory has none; any other
// listing failure is "open <dir>: <reason>".
Result<std::vector<std::string>> ListNamespaceFiles(const std::string& dataDir);

}  // namespace quorvin::db
