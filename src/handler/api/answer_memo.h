// JSON answers of namespace-wide reads kept in memory together with the
// generation of the namespace file they were read at, so that a repeated
// read is answered without the database for as long as nothing was
// committed to the file since.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/text.h"

namespace quorvin::handler {

// A bounded map from a key (the namespace) to the answer's body and the
// generation it is exact for. Safe for concurrent use.
class AnswerMemo {
 public:
  // Keeps at most maxBytes of bodies; an answer that would pass the bound
  // makes room by dropping others.
  explicit AnswerMemo(size_t maxBytes = 8 << 20) : maxBytes_(maxBytes) {}

  // Keeps body under key as read at generation seen of the counter gen
  // (which must outlive the memo). The caller read seen before its read and
  // checks that gen still holds it afterwards (see db::WatchGeneration).
  void Put(std::string_view key, const std::atomic<uint64_t>& gen, uint64_t seen, std::string body);

  // The body kept under key, when the counter it was read at has not moved
  // since.
  std::optional<std::string> Get(std::string_view key) const;

  // Bytes of bodies held.
  size_t Bytes() const;

 private:
  struct Entry {
    const std::atomic<uint64_t>* gen = nullptr;
    uint64_t seen = 0;
    std::string body;
  };
  static constexpr size_t kStaleScan = 64;  // entries looked at for stale ones when full
  const size_t maxBytes_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries_;
  size_t bytes_ = 0;
};

}  // namespace quorvin::handler
