/*
 * Serializes writes to one database path through a shared WriteGroup and batches them. A caller
 * queues its job and waits. The thread that gets the turn takes every queued job and commits them
 * in one transaction, each job inside its own savepoint so a failed job is undone alone. Waiters
 * whose job another thread ran return its stored result. RunAlone holds the same turn for one
 * function but opens no transaction.
 */
#include "db/write_group.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <unordered_map>

namespace quorvin::db {

namespace {

// Autocommit is off only while a transaction is open, so 0 means one is still running.
bool inTransaction(sqlite::Connection& conn) { return sqlite3_get_autocommit(conn.raw()) == 0; }

// Runs job inside a savepoint: kept when it succeeds, undone when it fails.
Status runInSavepoint(sqlite::Connection& conn, const WriteJob& job) {
  if (auto s = conn.Exec("SAVEPOINT write_job"); !s) return s;
  Status result;
  try {
    result = job(conn);
  } catch (const std::exception& e) {
    result = Fail(std::string("write failed: ") + e.what());
  }
  if (!inTransaction(conn)) {
    // The engine ended the whole transaction (e.g. a full disk).
    if (result) result = Fail("write transaction ended early");
    return result;
  }
  // If RELEASE fails, control falls through to the rollback, which undoes the job and keeps the
  // RELEASE error. ROLLBACK TO leaves the savepoint in place, so the second RELEASE removes it.
  if (result) {
    if (auto s = conn.Exec("RELEASE write_job"); s) return result;
    else result = Fail(s.error());
  }
  (void)conn.Exec("ROLLBACK TO write_job");
  (void)conn.Exec("RELEASE write_job");
  return result;
}

}  // namespace

std::shared_ptr<WriteGroup> WriteGroup::For(const std::string& path) {
  static std::mutex mu;
  static auto* groups = new std::unordered_map<std::string, std::weak_ptr<WriteGroup>>();  // lives until exit
  static size_t pruneAt = 64;
  std::lock_guard lock(mu);
  // A new path gets an empty weak slot. The same path yields the same group while any caller still
  // holds it.
  std::weak_ptr<WriteGroup>& slot = (*groups)[path];
  std::shared_ptr<WriteGroup> group = slot.lock();
  if (!group) {
    group = std::make_shared<WriteGroup>();
    slot = group;
  }
  // With 64 entries of which 10 are live, pruning keeps 10 and the next prune is at 64. With 100
  // live, the next prune is at 200.
  if (groups->size() >= pruneAt) {
    std::erase_if(*groups, [](const auto& entry) { return entry.second.expired(); });
    pruneAt = std::max<size_t>(64, groups->size() * 2);
  }
  return group;
}

bool WriteGroup::acquire(std::unique_lock<std::mutex>& lock, const Pending* pending) {
  // The wait ends when another thread has already finished this job or when no one holds the turn.
  turn_.wait(lock, [&] { return (pending && pending->done) || !writing_; });
  if (pending && pending->done) return false;
  writing_ = true;
  return true;
}

void WriteGroup::release() {
  {
    std::lock_guard lock(mu_);
    writing_ = false;
  }
  turn_.notify_all();
}

Status WriteGroup::Run(sqlite::Connection& conn, const WriteJob& job) {
  Pending mine{.job = &job};
  std::unique_lock lock(mu_);
  queue_.push_back(&mine);
  if (!acquire(lock, &mine)) return std::move(mine.result);  // another thread committed it
  std::vector<Pending*> batch;
  // Takes the caller's own job and everything queued before it. Later arrivals form the next
  // batch.
  batch.swap(queue_);
  // Unlocked while committing so other threads can keep queueing.
  lock.unlock();
  commitBatch(conn, batch);
  lock.lock();
  // Once done is set a waiting caller may return and end its Pending.
  for (Pending* p : batch) p->done = true;
  lock.unlock();
  release();
  return std::move(mine.result);
}

size_t WriteGroup::Queued() {
  std::lock_guard lock(mu_);
  return queue_.size();
}

Status WriteGroup::RunAlone(sqlite::Connection& conn, const WriteJob& fn) {
  {
    // With no pending job, acquire only waits for the turn, then takes it.
    std::unique_lock lock(mu_);
    (void)acquire(lock, nullptr);
  }
  Status result;
  try {
    result = fn(conn);
  } catch (const std::exception& e) {
    result = Fail(std::string("write failed: ") + e.what());
  }
  release();
  return result;
}

void WriteGroup::commitBatch(sqlite::Connection& conn, const std::vector<Pending*>& batch) {
  size_t next = 0;
  while (next < batch.size()) {
    // If BEGIN fails, every job not yet run gets that error.
    if (auto s = conn.Exec("BEGIN IMMEDIATE"); !s) {
      for (; next < batch.size(); ++next) batch[next]->result = Fail(s.error());
      return;
    }
    std::vector<Pending*> kept;  // succeeded, waiting for the commit
    bool ended = false;
    while (next < batch.size() && !ended) {
      Pending* p = batch[next++];
      p->result = runInSavepoint(conn, *p->job);
      if (!inTransaction(conn)) {
        // What the earlier jobs wrote is gone with the transaction; the
        // jobs after this one start a new one.
        ended = true;
        for (Pending* k : kept) k->result = Fail(p->result.error());
      } else if (p->result) {
        kept.push_back(p);
      }
    }
    // Starts a fresh transaction for the jobs after the one that ended it.
    if (ended) continue;
    // A failed commit fails every kept job. Jobs that failed on their own keep their own errors.
    if (auto s = conn.Exec("COMMIT"); !s) {
      if (inTransaction(conn)) (void)conn.Exec("ROLLBACK");
      for (Pending* k : kept) k->result = Fail(s.error());
    }
  }
}

}  // namespace quorvin::db
