// Reading whole files.
#pragma once

#include <string>

#include "platform/result.h"

namespace quorvin {

// The file's whole content. Fails with "open <path>: <reason>" or
// "read <path>: <reason>" in the system's words (a directory reads as
// "Is a directory").
Result<std::string> ReadFile(const std::string& path);

}  // namespace quorvin
