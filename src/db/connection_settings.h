// How both kinds of database file are opened: the same flags and the same
// wait for a lock held by another handle.
#pragma once

#include <sqlite3.h>

namespace quorvin::db {

// The write-ahead log of a namespace file is checkpointed once it holds
// kWALCheckpointPages pages (the engine's default) and then reused in
// place: its file is cut back only beyond kWALSizeLimit bytes, which a
// full log of 4 KiB pages stays below. A commit that has to grow the file
// pays for a metadata journal commit in its sync (about half again per
// update on ext4), and a log cut to nothing at every checkpoint grows on
// every commit. The last connection to close a file still truncates its
// log to nothing, so only open files hold the space.
inline constexpr int kWALCheckpointPages = 1000;
inline constexpr int kWALSizeLimit = 5 << 20;

// Milliseconds a statement waits for another handle's lock before failing.
inline constexpr int kBusyTimeoutMs = 5000;

// Read-write, created when missing; each handle is used by one thread at a
// time, so SQLite's own per-connection mutex is not needed.
inline constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

}  // namespace quorvin::db
