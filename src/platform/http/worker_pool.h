// An elastic pool of threads for request handlers, which may block.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace quorvin::http {

// Runs posted tasks on worker threads. A task never waits for a free worker
// while fewer than max_threads exist: when every worker is busy a new one is
// started, and a worker left idle for a while ends. So a handler blocked on a
// database lock delays nobody else.
class WorkerPool {
 public:
  explicit WorkerPool(size_t max_threads);
  // Waits for running tasks and ends every worker.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; it runs as soon as a worker is free or has been started.
  void Post(std::function<void()> task);

 private:
  void WorkerLoop();
  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> queue_;
  size_t max_threads_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace quorvin::http
