// Reading whole files and making directories.
#pragma once

#include <string>

#include "platform/result.h"

namespace quorvin {

// The file's whole content. Fails with "open <path>: <reason>" or
// "read <path>: <reason>" in the system's words (a directory reads as
// "Is a directory").
Result<std::string> ReadFile(const std::string& path);

// Creates dir and its missing parents with permissions 0755 (before the
// umask); an existing directory succeeds. Fails with "mkdir <dir>: <reason>".
Status MakeDirs(const std::string& dir);

}  // namespace quorvin
