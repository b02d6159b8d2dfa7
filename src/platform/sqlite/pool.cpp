/*
 * Lends SQLite connections to threads. Acquire reuses the most recently returned idle connection,
 * or opens and prepares a new one outside the mutex. A Lease hands its connection back through Put
 * when destroyed. Put and Close drop connections beyond max_idle or after the pool has closed.
 */
#include "platform/sqlite/pool.h"

#include <utility>

namespace quorvin::sqlite {

Pool::Pool(std::string path, int flags, Setup setup, size_t max_idle)
    : path_(std::move(path)), flags_(flags), setup_(std::move(setup)), max_idle_(max_idle) {}

Pool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), conn_(std::move(other.conn_)) {}

Pool::Lease::~Lease() {
  if (pool_ != nullptr && conn_.is_open()) pool_->Put(std::move(conn_));
}

Result<Pool::Lease> Pool::Acquire() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail("database is closed");
    if (!idle_.empty()) {
      Connection c = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(c));
    }
  }
  // Opening happens outside the lock so that other threads keep going.
  auto c = Connection::Open(path_, flags_);
  if (!c) return Fail(c.error());
  if (setup_) {
    if (auto s = setup_(*c); !s) return Fail(s.error());
  }
  return Lease(this, std::move(*c));
}

void Pool::Put(Connection conn) {
  std::lock_guard lock(mu_);
  if (closed_ || idle_.size() >= max_idle_) return;  // conn closes on return
  idle_.push_back(std::move(conn));
}

void Pool::Close() {
  std::vector<Connection> doomed;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Swapping empties idle_ under the lock; the connections close when doomed is destroyed, after
    // the lock is released.
    doomed.swap(idle_);
  }
}

}  // namespace quorvin::sqlite
