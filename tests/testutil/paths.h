// Where the tests find the project: the source tree (templates/, static/)
// and the server binary built beside them.
#pragma once

namespace quorvin::testutil {

// Absolute path of the project root.
const char* SourceDir();

// Absolute path of the built server binary.
const char* ServerBinary();

}  // namespace quorvin::testutil
