#include "testutil/paths.h"

// The two paths are compile definitions of this file alone, so the other
// test files compile the same in every checkout and share compiler caches.
#ifndef QUORVIN_BINARY
#error "QUORVIN_BINARY must name the server binary"
#endif
#ifndef QUORVIN_SOURCE_DIR
#error "QUORVIN_SOURCE_DIR must name the project root"
#endif

namespace quorvin::testutil {

const char* SourceDir() { return QUORVIN_SOURCE_DIR; }

const char* ServerBinary() { return QUORVIN_BINARY; }

}  // namespace quorvin::testutil
