// Directory creation for database files.
#pragma once

#include <string>

#include "platform/result.h"

namespace quorvin::db {

// Creates dir and its missing parents with permissions 0755 (before the
// umask); an existing directory succeeds.
Status MakeDirs(const std::string& dir);

}  // namespace quorvin::db
