#include "platform/http/worker_pool.h"

#include <chrono>
#include <thread>

namespace quorvin::http {

namespace {
// How long an idle worker waits for work before it ends.
constexpr auto kIdleLifetime = std::chrono::seconds(30);
}  // namespace

WorkerPool::WorkerPool(size_t max_threads) : max_threads_(max_threads) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  work_cv_.notify_all();
  done_cv_.wait(lock, [&] { return threads_ == 0; });
}

void WorkerPool::Post(std::function<void()> task) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(task));
  if (idle_ >= queue_.size()) {
    work_cv_.notify_one();
    return;
  }
  if (threads_ < max_threads_) {
    ++threads_;
    std::thread([this] { WorkerLoop(); }).detach();
  }
}

void WorkerPool::WorkerLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = work_cv_.wait_for(lock, kIdleLifetime, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (!woke) break;
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  --threads_;
  done_cv_.notify_all();
}

}  // namespace quorvin::http
