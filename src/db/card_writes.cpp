// Card writes that belong together: conditional updates (by revision) of
// one or many cards in one transaction, and each card's value history.
//
// A card's history entries are numbered 1, 2, 3... without gaps. The
// newest ones wait in the card's tail row (card_history_tail) and move to
// card_history, one row each, when the tail is full; entries numbered
// kHistoryPerCard or more below the newest are no longer read, and leave
// card_history when the tail next moves there.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "db/history_tail.h"
#include "db/namespace_db.h"
#include "db/rows.h"

namespace quorvin::db {

namespace {

// No statement here has a RETURNING clause: SQLite collects returned rows
// in a temporary table, which costs a page cache opened and freed per run.

// The revision, tail row (first number and entries; NULL when there is
// none) and newest entry in card_history (number and value; NULL when there
// is none) of each listed card that exists, in one statement.
constexpr std::string_view kCardsBeforeWrite =
    "SELECT c.id, c.revision, t.first_seq, t.entries, h.seq, h.value FROM json_each(?1) AS j "
    "JOIN cards AS c ON c.id = j.value LEFT JOIN card_history_tail AS t ON t.card_id = c.id "
    "LEFT JOIN card_history AS h ON h.card_id = c.id "
    "AND h.seq = (SELECT MAX(seq) FROM card_history WHERE card_id = c.id)";
constexpr std::string_view kAddEntry = "INSERT INTO card_history (card_id, value, seq, at_ms) VALUES (?, ?, ?, ?)";
constexpr std::string_view kSaveTail =
    "INSERT INTO card_history_tail (card_id, first_seq, entries) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (card_id) DO UPDATE SET first_seq = ?2, entries = ?3";
// Drops a card's entries numbered ?2 or lower.
constexpr std::string_view kTrimHistory = "DELETE FROM card_history WHERE card_id = ?1 AND seq <= ?2";
constexpr std::string_view kUpdateCard =
    "UPDATE cards SET title = COALESCE(?1, title), data_json = COALESCE(?2, data_json), "
    "refresh_interval = COALESCE(?3, refresh_interval), updated_at = CURRENT_TIMESTAMP, "
    "revision = revision + 1 WHERE id = ?4 AND revision = ?5";
constexpr std::string_view kCardAfterWrite =
    "SELECT id, type, title, data_json, refresh_interval, created_at, updated_at, revision FROM cards WHERE id = ?";

static_assert(HistoryTail::kEntryBytes == 16, "the statements below count tail entries as 16 bytes each");

// The number of card ?1's newest entry (0 without entries), for reads;
// numbered as scanHistoryNow numbers it for writes: a waiting tail follows
// card_history's newest entry.
#define QUORVIN_NEWEST_SEQ                                                                                   \
  "WITH stored(seq) AS (SELECT COALESCE(MAX(seq), 0) FROM card_history WHERE card_id = ?1), "            \
  "newest(seq) AS (SELECT COALESCE((SELECT MAX(first_seq, (SELECT seq FROM stored) + 1) + length(entries) / 16 - 1 " \
  "FROM card_history_tail WHERE card_id = ?1 AND length(entries) >= 16), (SELECT seq FROM stored))) "
// Card ?1's entries in card_history that are still read, numbered above
// newest - ?5, recorded from ?2 to ?3: the newest ?4 of them. Then its tail
// row, told apart by entries, the only column that is not NULL there.
constexpr std::string_view kHistoryRange = QUORVIN_NEWEST_SEQ
    "SELECT seq, at_ms, value, NULL FROM (SELECT seq, at_ms, value FROM card_history WHERE card_id = ?1 "
    "AND seq > (SELECT seq FROM newest) - ?5 AND at_ms >= ?2 AND at_ms <= ?3 ORDER BY seq DESC LIMIT ?4) "
    "UNION ALL SELECT NULL, NULL, NULL, entries FROM card_history_tail WHERE card_id = ?1";
// Card ?1's newest entry in card_history recorded at or before ?2 among
// those still read (numbered above newest - ?3); then its tail row.
constexpr std::string_view kValueAt = QUORVIN_NEWEST_SEQ
    "SELECT at_ms, value, NULL FROM (SELECT at_ms, value FROM card_history WHERE card_id = ?1 AND at_ms <= ?2 "
    "AND seq > (SELECT seq FROM newest) - ?3 ORDER BY at_ms DESC, id DESC LIMIT 1) "
    "UNION ALL SELECT NULL, NULL, entries FROM card_history_tail WHERE card_id = ?1";

// The ids as a JSON array, for json_each.
std::string jsonIDList(const std::vector<int64_t>& ids) {
  std::string list = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) list += ',';
    list += std::to_string(ids[i]);
  }
  list += ']';
  return list;
}

// Runs a prepared statement again with new parameters up to its first row:
// true when there is one.
Result<bool> rerun(sqlite::Statement& st, const std::vector<sqlite::Value>& params) {
  if (auto s = st.Reset(); !s) return Fail(s.error());
  if (auto s = st.BindAll(params); !s) return Fail(s.error());
  return st.Step();
}

// A card's history as a write finds it: the number and value of its newest
// entry (number 0 without entries) and its tail.
struct HistoryNow {
  int64_t LatestSeq = 0;
  double LatestValue = 0;
  HistoryTail Tail;
};

// What a write transaction knows of a card it writes: its revision and
// history, kept current as the transaction writes it.
struct CardNow {
  int64_t Revision = 0;
  HistoryNow History;
};

// Reads a card's history from columns first.. of kCardsBeforeWrite's row.
HistoryNow scanHistoryNow(const sqlite::Statement& st, int first) {
  HistoryNow h;
  if (!st.IsNull(first + 2)) h.LatestSeq = st.ColumnInt(first + 2), h.LatestValue = st.ColumnDouble(first + 3);
  if (!st.IsNull(first)) h.Tail.Entries = st.ColumnBlob(first + 1);
  size_t n = h.Tail.Count();
  // The tail goes on from card_history's newest entry. A version that did
  // not know the tail may have numbered entries of card_history from the
  // tail's first number on: the tail then follows them.
  int64_t stored = st.IsNull(first) ? 0 : st.ColumnInt(first);
  h.Tail.FirstSeq = n > 0 ? std::max(stored, h.LatestSeq + 1) : h.LatestSeq + 1;
  if (n > 0) {
    h.LatestSeq = h.Tail.FirstSeq + static_cast<int64_t>(n) - 1;
    h.LatestValue = h.Tail.Value(n - 1);
  }
  return h;
}

// Records values, its statements prepared once for many records.
class HistoryWriter {
 public:
  static Result<HistoryWriter> Prepare(sqlite::Connection& conn) {
    auto save = conn.Prepare(kSaveTail);
    if (!save) return Fail(save.error());
    return HistoryWriter(conn, std::move(*save));
  }

  // Adds the value unless the card's newest entry holds it. A full tail
  // moves to card_history, which then drops the entries no longer read.
  Status Record(int64_t cardID, HistoryNow& h, double value) {
    if (h.LatestSeq > 0 && h.LatestValue == value) return {};
    h.Tail.Append(HistoryNowMillis(), value);
    h.LatestSeq += 1;
    h.LatestValue = value;
    if (static_cast<int64_t>(h.Tail.Count()) >= TailCapacity(cardID)) {
      if (auto s = moveTail(cardID, h); !s) return s;
    }
    if (auto s = save_.Reset(); !s) return s;
    if (auto s = save_.BindInt(1, cardID); !s) return s;
    if (auto s = save_.BindInt(2, h.Tail.FirstSeq); !s) return s;
    if (auto s = save_.BindBlob(3, h.Tail.Entries); !s) return s;
    return save_.Run();
  }

 private:
  HistoryWriter(sqlite::Connection& conn, sqlite::Statement save) : conn_(&conn), save_(std::move(save)) {}

  // Moves the tail's entries into card_history and empties it.
  Status moveTail(int64_t cardID, HistoryNow& h) {
    auto add = conn_->Prepare(kAddEntry);
    if (!add) return Fail(add.error());
    for (size_t i = 0; i < h.Tail.Count(); ++i) {
      auto added = rerun(*add, {cardID, h.Tail.Value(i), h.Tail.FirstSeq + static_cast<int64_t>(i),
                                h.Tail.AtMillis(i)});
      if (!added) return Fail(added.error());
    }
    h.Tail.Clear(h.LatestSeq + 1);
    if (h.LatestSeq <= kHistoryPerCard) return {};
    return conn_->Run(kTrimHistory, {cardID, h.LatestSeq - kHistoryPerCard});
  }

  sqlite::Connection* conn_;
  sqlite::Statement save_;
};

// The listed cards that exist, each with its revision and history, read in
// one statement.
Result<std::unordered_map<int64_t, CardNow>> cardsBeforeWrite(sqlite::Connection& c, const std::vector<int64_t>& ids) {
  auto st = c.Prepare(kCardsBeforeWrite);
  if (!st) return Fail(st.error());
  if (auto s = st->BindText(1, jsonIDList(ids)); !s) return Fail(s.error());
  std::unordered_map<int64_t, CardNow> found;
  found.reserve(ids.size());
  for (;;) {
    auto more = st->Step();
    if (!more) return Fail(more.error());
    if (!*more) return found;
    found.emplace(st->ColumnInt(0), CardNow{.Revision = st->ColumnInt(1), .History = scanHistoryNow(*st, 2)});
  }
}

// Binds an optional value, NULL when absent.
Status bindOptional(sqlite::Statement& st, int index, const std::optional<std::string>& v) {
  return v ? st.BindText(index, *v) : st.BindNull(index);
}
Status bindOptional(sqlite::Statement& st, int index, const std::optional<int64_t>& v) {
  return v ? st.BindInt(index, *v) : st.BindNull(index);
}

// Updates one card known to be at revision, raising it by one.
Status updateCard(sqlite::Statement& st, const CardWrite& w, int64_t revision) {
  if (auto s = st.Reset(); !s) return s;
  if (auto s = bindOptional(st, 1, w.Title); !s) return s;
  if (auto s = bindOptional(st, 2, w.DataJSON); !s) return s;
  if (auto s = bindOptional(st, 3, w.RefreshInterval); !s) return s;
  if (auto s = st.BindInt(4, w.ID); !s) return s;
  if (auto s = st.BindInt(5, revision); !s) return s;
  return st.Run();
}

}  // namespace

Status NamespaceDB::RecordValue(int64_t cardID, double value) {
  return write([&](sqlite::Connection& c) -> Status {
    auto cards = cardsBeforeWrite(c, {cardID});
    if (!cards) return Fail(cards.error());
    auto it = cards->find(cardID);
    if (it == cards->end()) return Fail(Error::NotFound("card not found"));
    auto history = HistoryWriter::Prepare(c);
    if (!history) return Fail(history.error());
    return history->Record(cardID, it->second.History, value);
  });
}

Result<WriteOutcome> NamespaceDB::WriteCards(const std::vector<CardWrite>& writes) {
  return writeCards(writes, false);
}

Result<WriteOutcome> NamespaceDB::WriteCard(const CardWrite& write) { return writeCards({write}, true); }

Result<WriteOutcome> NamespaceDB::writeCards(const std::vector<CardWrite>& writes, bool withCard) {
  WriteOutcome out;
  std::vector<int64_t> ids;
  ids.reserve(writes.size());
  for (const CardWrite& w : writes) ids.push_back(w.ID);
  auto done = write([&](sqlite::Connection& c) -> Status {
    out = WriteOutcome{};
    // Read inside the transaction, which holds the write lock: exactly what
    // the writes below start from.
    auto cards = cardsBeforeWrite(c, ids);
    if (!cards) return Fail(cards.error());
    auto update = c.Prepare(kUpdateCard);
    if (!update) return Fail(update.error());
    std::optional<HistoryWriter> history;
    out.Revisions.reserve(writes.size());
    for (size_t i = 0; i < writes.size(); ++i) {
      const CardWrite& w = writes[i];
      auto it = cards->find(w.ID);
      if (it == cards->end() || (w.IfRevision && *w.IfRevision != it->second.Revision)) {
        auto kind = it == cards->end() ? WriteRefusal::Kind::kMissing : WriteRefusal::Kind::kConflict;
        out = WriteOutcome{.Refused = WriteRefusal{kind, i}};
        return Fail(Error::FailedPrecondition("card write refused"));  // undoes the earlier writes
      }
      CardNow& now = it->second;
      if (auto s = updateCard(*update, w, now.Revision); !s) return s;
      if (c.Changes() != 1) return Fail("card " + std::to_string(w.ID) + " changed under its own write");
      out.Revisions.push_back(++now.Revision);
      if (withCard) {
        // Read back in the same transaction: exactly what this write left.
        auto card = OneRow(c, kCardAfterWrite, {w.ID}, "card vanished in its own write", GetCardFromRow);
        if (!card) return Fail(card.error());
        out.Card = std::move(*card);
      }
      if (!w.Value) continue;
      if (!history) {
        auto prepared = HistoryWriter::Prepare(c);
        if (!prepared) return Fail(prepared.error());
        history.emplace(std::move(*prepared));
      }
      if (auto s = history->Record(w.ID, now.History, *w.Value); !s) return Fail(s.error());
    }
    return {};
  });
  if (out.Refused) return WriteOutcome{.Refused = out.Refused};
  if (!done) return Fail(done.error());
  return out;
}

Result<std::vector<std::optional<CardState>>> NamespaceDB::GetCardStates(const std::vector<int64_t>& ids) {
  std::map<int64_t, CardState> found;
  auto st = conn_.Prepare("SELECT id, type, revision FROM cards WHERE id IN (SELECT value FROM json_each(?))");
  if (!st) return Fail(st.error());
  if (auto s = st->BindText(1, jsonIDList(ids)); !s) return Fail(s.error());
  for (;;) {
    auto more = st->Step();
    if (!more) return Fail(more.error());
    if (!*more) break;
    found.emplace(st->ColumnInt(0), CardState{st->ColumnText(1), st->ColumnInt(2)});
  }
  std::vector<std::optional<CardState>> out;
  out.reserve(ids.size());
  for (int64_t id : ids) {
    auto it = found.find(id);
    out.push_back(it == found.end() ? std::nullopt : std::optional(it->second));
  }
  return out;
}

Result<std::vector<HistoryPoint>> NamespaceDB::CardHistory(int64_t cardID, int64_t fromMillis, int64_t toMillis,
                                                           int64_t limit) {
  // One statement: the tail and card_history as one snapshot.
  auto st = conn_.Prepare(kHistoryRange);
  if (!st) return Fail(st.error());
  if (auto s = st->BindAll({cardID, fromMillis, toMillis, limit, kHistoryPerCard}); !s) return Fail(s.error());
  std::vector<std::pair<int64_t, HistoryPoint>> stored;  // (number, entry) from card_history
  std::vector<HistoryPoint> tail;
  for (;;) {
    auto more = st->Step();
    if (!more) return Fail(more.error());
    if (!*more) break;
    if (st->IsNull(3)) {
      stored.emplace_back(st->ColumnInt(0), HistoryPoint{st->ColumnInt(1), st->ColumnDouble(2)});
      continue;
    }
    HistoryTail t{.Entries = st->ColumnBlob(3)};
    for (size_t i = 0; i < t.Count(); ++i)
      if (t.AtMillis(i) >= fromMillis && t.AtMillis(i) <= toMillis) tail.push_back({t.AtMillis(i), t.Value(i)});
  }
  std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<HistoryPoint> out;
  for (auto& [seq, p] : stored) out.push_back(p);
  out.insert(out.end(), tail.begin(), tail.end());
  if (static_cast<int64_t>(out.size()) > limit) out.erase(out.begin(), out.end() - limit);
  return out;
}

Result<std::optional<HistoryPoint>> NamespaceDB::ValueAt(int64_t cardID, int64_t atMillis) {
  auto st = conn_.Prepare(kValueAt);
  if (!st) return Fail(st.error());
  if (auto s = st->BindAll({cardID, atMillis, kHistoryPerCard}); !s) return Fail(s.error());
  std::optional<HistoryPoint> stored, tail;
  for (;;) {
    auto more = st->Step();
    if (!more) return Fail(more.error());
    if (!*more) break;
    if (st->IsNull(2)) {
      stored = HistoryPoint{st->ColumnInt(0), st->ColumnDouble(1)};
      continue;
    }
    // The tail's entries are newer than card_history's: on equal times the
    // later entry wins.
    HistoryTail t{.Entries = st->ColumnBlob(2)};
    for (size_t i = 0; i < t.Count(); ++i)
      if (t.AtMillis(i) <= atMillis && (!tail || t.AtMillis(i) >= tail->AtMillis)) tail = {t.AtMillis(i), t.Value(i)};
  }
  if (tail && (!stored || tail->AtMillis >= stored->AtMillis)) return tail;
  return stored;
}

}  // namespace quorvin::db
