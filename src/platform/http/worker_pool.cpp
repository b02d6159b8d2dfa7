#include "platform/http/worker_pool.h"

#include <chrono>
#include <system_error>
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
    try {
      std::thread([this] { WorkerLoop(); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had now: the task waits for a running worker or
      // for the next Post to try again.
      --threads_;
    }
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
    try {
      task();
    } catch (...) {
      // Tasks handle their own failures; this keeps the worker alive if one
      // did not.
    }
    lock.lock();
  }
  --threads_;
  done_cv_.notify_all();
}

}  // namespace quorvin::http
