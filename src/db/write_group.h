// Group commit for the writes of one database file: concurrent writes of
// this process queue up, and whichever of them finds the file's writer free
// runs every waiting write in one transaction with one COMMIT (one sync).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/sqlite/sqlite.h"

namespace quorvin::db {

// One write: statements run on the connection given, inside a savepoint of
// the group's transaction. A failure undoes this write's statements only.
// A write never begins or ends a transaction itself.
using WriteJob = std::function<Status(sqlite::Connection&)>;

// The writer of one file. Only one thread writes the file at a time, so our
// own threads never meet each other's locks (no busy waiting); the others'
// writes wait in the queue and are committed together by the one writing.
class WriteGroup {
 public:
  // The process's writer of the file at path (the same object for every
  // caller while anyone holds it).
  static std::shared_ptr<WriteGroup> For(const std::string& path);

  // Runs job, together with whatever other threads queue meanwhile, in one
  // transaction on conn (the connection of whichever caller writes the
  // group; every connection must be on the same file). Returns job's own
  // result once the transaction is committed: a success is durable.
  Status Run(sqlite::Connection& conn, const WriteJob& job);

  // Runs fn on conn alone, outside any transaction and any group (schema
  // set-up, which cannot run inside a transaction).
  Status RunAlone(sqlite::Connection& conn, const WriteJob& fn);

  // Writes queued and not yet taken by a writer.
  size_t Queued();

 private:
  struct Pending {
    const WriteJob* job = nullptr;
    Status result;
    bool done = false;
  };
  // Waits until the writer is free or pending was done by another thread;
  // true when the caller now holds the writer.
  bool acquire(std::unique_lock<std::mutex>& lock, const Pending* pending);
  void release();
  // Commits the jobs of batch, giving each its result.
  static void commitBatch(sqlite::Connection& conn, const std::vector<Pending*>& batch);

  std::mutex mu_;
  std::condition_variable turn_;
  bool writing_ = false;
  std::vector<Pending*> queue_;
};

}  // namespace quorvin::db
