#include "handler/api/answer_memo.h"

namespace quorvin::handler {

void AnswerMemo::Put(std::string_view key, const std::atomic<uint64_t>& gen, uint64_t seen, std::string body) {
  if (body.size() > maxBytes_) return;
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    bytes_ -= it->second.body.size();
    entries_.erase(it);
  }
  // Stale entries go first, among the first few looked at (the lock is
  // shared with the I/O threads, so the scan is bounded); then any, until
  // the new body fits.
  size_t looked = 0;
  for (auto e = entries_.begin(); bytes_ + body.size() > maxBytes_ && e != entries_.end() && looked < kStaleScan;
       ++looked) {
    if (e->second.gen->load() != e->second.seen) {
      bytes_ -= e->second.body.size();
      e = entries_.erase(e);
    } else {
      ++e;
    }
  }
  while (bytes_ + body.size() > maxBytes_ && !entries_.empty()) {
    bytes_ -= entries_.begin()->second.body.size();
    entries_.erase(entries_.begin());
  }
  bytes_ += body.size();
  entries_.emplace(std::string(key), Entry{&gen, seen, std::move(body)});
}

std::optional<std::string> AnswerMemo::Get(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.gen->load() != it->second.seen) return std::nullopt;
  return it->second.body;
}

size_t AnswerMemo::Bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

}  // namespace quorvin::handler
