// The one mapping from an error's kind to the HTTP status that answers it.
#pragma once

#include "platform/result.h"

namespace quorvin::http {

// The status for a failure of the given kind: not found 404, invalid
// argument 400, unauthenticated 401, permission denied and an exhausted
// limit 403; every kind that is the server's own failure (storage, I/O,
// busy, conflicts, internal) 500, whose message then says what failed.
int StatusFor(ErrorCode code);

}  // namespace quorvin::http
