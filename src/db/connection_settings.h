// How both kinds of database file are opened: the same flags and the same
// wait for a lock held by another handle.
#pragma once

#include <sqlite3.h>

namespace quorvin::db {

// Milliseconds a statement waits for another handle's lock before failing.
inline constexpr int kBusyTimeoutMs = 5000;

// Read-write, created when missing; each handle is used by one thread at a
// time, so SQLite's own per-connection mutex is not needed.
inline constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

}  // namespace quorvin::db
