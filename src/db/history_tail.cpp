/*
 * Packs a card's history tail into one flat byte string of 16-byte entries: an 8-byte time, then
 * the 8 raw bytes of the double. It also gives each card a tail capacity derived from its id.
 */
#include "db/history_tail.h"

#include <bit>
#include <chrono>
#include <cstring>

namespace quorvin::db {

namespace {

static_assert(std::endian::native == std::endian::little, "tail entries are stored little-endian");

uint64_t load(const std::string& bytes, size_t at) {
  uint64_t v = 0;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

void store(std::string& bytes, uint64_t v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); }

}  // namespace

// The double remainder keeps negative ids in range. Id 35 gives 16 + 3 = 19, id -3 gives 16 + 13 =
// 29, so every capacity lies in 16..31.
int64_t TailCapacity(int64_t cardID) { return kTailBase + (cardID % kTailBase + kTailBase) % kTailBase; }

int64_t HistoryTail::AtMillis(size_t i) const { return static_cast<int64_t>(load(Entries, i * kEntryBytes)); }

// Bytes 8 to 15 of entry i hold the value's bit pattern, and i must be below Count().
double HistoryTail::Value(size_t i) const { return std::bit_cast<double>(load(Entries, i * kEntryBytes + 8)); }

void HistoryTail::Append(int64_t atMillis, double value) {
  store(Entries, static_cast<uint64_t>(atMillis));
  store(Entries, std::bit_cast<uint64_t>(value));
}

void HistoryTail::Clear(int64_t nextSeq) {
  FirstSeq = nextSeq;
  Entries.clear();
}

int64_t HistoryNowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace quorvin::db
