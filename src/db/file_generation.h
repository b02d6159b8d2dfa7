// The generation of a database file: a number that every commit of this
// process on the file raises, so that an answer read from the file can be
// kept in memory and reused while the number stays the same.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/sqlite/sqlite.h"

namespace quorvin::db {

// The process's counter for the file at path. The same object for the
// life of the process; the commits of every connection that
// WatchGeneration was called on raise it.
const std::atomic<uint64_t>& FileGeneration(const std::string& path);

// Makes conn (open on the file at path) raise the file's generation on
// every commit: once as the commit starts and once when it has completed.
// The WAL is checkpointed every kWALCheckpointPages pages.
// A reader that reads the same generation before and after its read knows
// that no commit overlapped the read, so the result stays exact until the
// generation moves. Only this process's commits count: the data directory
// belongs to one server.
void WatchGeneration(sqlite::Connection& conn, const std::string& path);

}  // namespace quorvin::db
