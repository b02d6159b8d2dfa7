// The process's limit on open files.
#pragma once

#include "platform/result.h"

namespace quorvin {

// Raises the soft limit on open descriptors to the hard limit, so that the
// server can hold as many connections as the system allows it.
Status RaiseOpenFilesLimit();

}  // namespace quorvin
