// The one-time conversion of cards written in older, narrower types into
// the current card types, over every namespace database of a data
// directory. Assembly runs it while the stored card schema version is
// below 1.
#pragma once

#include <string>

#include "platform/result.h"

namespace quorvin::db {

// Converts the legacy cards of every namespaces/<ns>.db under dataDir, in
// file name order. Stops at the first failure with an error naming the
// namespace (and card); namespaces before it stay converted, later ones
// untouched. A data directory without namespaces succeeds at once.
Status MigrateCards(const std::string& dataDir);

}  // namespace quorvin::db
