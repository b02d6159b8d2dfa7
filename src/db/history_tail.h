// The newest value-history entries of a card, kept together in one row per
// card (card_history_tail) until there are enough of them to move into
// card_history at once. A batch of card writes then changes a few pages
// of tail rows instead of one index page per card in card_history.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvin::db {

// Entries kept in a card's tail before they move to card_history: between
// kTailBase and 2 * kTailBase - 1, by card id, so that cards fed together
// do not all move theirs in the same write.
inline constexpr int64_t kTailBase = 16;
int64_t TailCapacity(int64_t cardID);

// A card's tail: the number of its first entry and the entries in order,
// 16 bytes each (milliseconds since the epoch, then the value; both
// little-endian).
struct HistoryTail {
  int64_t FirstSeq = 1;  // the number the first entry has (or will have)
  std::string Entries;

  size_t Count() const { return Entries.size() / kEntryBytes; }
  // The i-th entry's time and value.
  int64_t AtMillis(size_t i) const;
  double Value(size_t i) const;
  void Append(int64_t atMillis, double value);
  // Empties the tail; its next entry will be numbered nextSeq.
  void Clear(int64_t nextSeq);

  static constexpr size_t kEntryBytes = 16;
};

// The current instant in milliseconds since the epoch, as history records it.
int64_t HistoryNowMillis();

}  // namespace quorvin::db
