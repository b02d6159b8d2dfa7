/*
 * Shares one queue between any number of senders and the single writer that attached, all under
 * mu_. Send and Close queue work and call the attached wake at most once, until the writer's next
 * Take clears wake_pending_. Attach, Take and Ended are the writer's side. Callbacks always run
 * after the lock is released.
 */
#include "platform/http/stream.h"

namespace quorvin::http {

bool Stream::Send(std::string_view bytes) {
  std::function<void()> wake;
  bool ok = true;
  {
    std::lock_guard lock(mu_);
    if (ended_ || closing_ || dropped_) return false;
    // With a 64 KiB bound and 60 KiB queued, an 8 KiB send drops the stream and empties the queue;
    // the writer is still woken, so it sees the drop.
    if (queued_.size() + bytes.size() > max_buffered_) {
      dropped_ = true;
      ok = false;
      queued_.clear();
      queued_.shrink_to_fit();
    } else {
      queued_.append(bytes);
    }
    if (!wake_pending_ && wake_) {
      wake_pending_ = true;
      wake = wake_;
    }
  }
  if (wake) wake();
  return ok;
}

void Stream::Close() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    if (ended_ || closing_) return;
    closing_ = true;
    if (!wake_pending_ && wake_) {
      wake_pending_ = true;
      wake = wake_;
    }
  }
  if (wake) wake();
}

bool Stream::Open() const {
  std::lock_guard lock(mu_);
  return !ended_ && !closing_ && !dropped_;
}

void Stream::OnEnd(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!ended_) {
      on_end_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

void Stream::Attach(std::function<void()> wake) {
  bool pending = false;
  {
    std::lock_guard lock(mu_);
    wake_ = std::move(wake);
    pending = !queued_.empty() || closing_ || dropped_;
    wake_pending_ = pending;
  }
  // Anything queued, closed or dropped before the writer attached gets its wake now.
  if (pending) wake_();
}

Stream::Batch Stream::Take() {
  std::lock_guard lock(mu_);
  wake_pending_ = false;
  Batch b;
  b.drop = dropped_;
  b.close = closing_;
  // On a drop nothing is handed out, so the writer gets empty bytes and closes at once.
  if (!dropped_) b.bytes.swap(queued_);
  return b;
}

void Stream::Ended() {
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    ended_ = true;
    wake_ = nullptr;
    queued_.clear();
    queued_.shrink_to_fit();
    fns.swap(on_end_);
  }
  for (auto& fn : fns) fn();
}

}  // namespace quorvin::http
