// Card writes that belong together: conditional updates (by revision) of
// one or many cards in one transaction, and each card's value history.
#include <map>
#include <unordered_map>

#include "db/namespace_db.h"
#include "db/rows.h"

namespace quorvin::db {

namespace {

// The current instant in milliseconds, as the database computes it.
#define QUORVIN_NOW_MILLIS "CAST(ROUND((julianday('now') - 2440587.5) * 86400000.0) AS INTEGER)"

// No statement here has a RETURNING clause: SQLite collects returned rows
// in a temporary table, which costs a page cache opened and freed per run.

// The latest entry of a card: its number and value.
constexpr std::string_view kLatestEntry =
    "SELECT seq, value FROM card_history WHERE card_id = ? ORDER BY seq DESC LIMIT 1";
// The revision and latest history entry (number and value; NULL when there
// is none) of each listed card that exists, in one statement.
constexpr std::string_view kCardsBeforeWrite =
    "SELECT c.id, c.revision, h.seq, h.value FROM json_each(?1) AS j JOIN cards AS c ON c.id = j.value "
    "LEFT JOIN card_history AS h ON h.card_id = c.id "
    "AND h.seq = (SELECT MAX(seq) FROM card_history WHERE card_id = c.id)";
constexpr std::string_view kAddEntry =
    "INSERT INTO card_history (card_id, value, seq, at_ms) VALUES (?, ?, ?, " QUORVIN_NOW_MILLIS ")";
// Drops a card's entries numbered ?2 or lower.
constexpr std::string_view kTrimHistory = "DELETE FROM card_history WHERE card_id = ?1 AND seq <= ?2";
constexpr std::string_view kUpdateCard =
    "UPDATE cards SET title = COALESCE(?1, title), data_json = COALESCE(?2, data_json), "
    "refresh_interval = COALESCE(?3, refresh_interval), updated_at = CURRENT_TIMESTAMP, "
    "revision = revision + 1 WHERE id = ?4 AND revision = ?5";
constexpr std::string_view kCardAfterWrite =
    "SELECT id, type, title, data_json, refresh_interval, created_at, updated_at, revision FROM cards WHERE id = ?";

Result<HistoryPoint> scanPoint(const sqlite::Statement& st) { return HistoryPoint{st.ColumnInt(0), st.ColumnDouble(1)}; }

// Runs a prepared statement again with new parameters up to its first row:
// true when there is one.
Result<bool> rerun(sqlite::Statement& st, const std::vector<sqlite::Value>& params) {
  if (auto s = st.Reset(); !s) return Fail(s.error());
  if (auto s = st.BindAll(params); !s) return Fail(s.error());
  return st.Step();
}

// A card's latest history entry: its number (0 when there is none) and value.
struct LatestEntry {
  int64_t Seq = 0;
  double Value = 0;
};

// What a write transaction knows of a card it writes: its revision and
// latest history entry, kept current as the transaction writes it.
struct CardNow {
  int64_t Revision = 0;
  LatestEntry Latest;
};

// Records values, its statements prepared once for many records. The
// entries of a card are numbered without gaps, so an entry numbered above
// the bound drops exactly those numbered kHistoryPerCard or more below it.
class HistoryWriter {
 public:
  static Result<HistoryWriter> Prepare(sqlite::Connection& conn) {
    auto add = conn.Prepare(kAddEntry);
    if (!add) return Fail(add.error());
    return HistoryWriter(conn, std::move(*add));
  }

  // Adds the value unless latest (the card's latest entry) holds it, and
  // makes latest the new entry.
  Status Record(int64_t cardID, LatestEntry& latest, double value) {
    if (latest.Seq > 0 && latest.Value == value) return {};
    int64_t seq = latest.Seq + 1;
    auto added = rerun(add_, {cardID, value, seq});
    if (!added) return Fail(added.error());
    latest = LatestEntry{seq, value};
    if (seq <= kHistoryPerCard) return {};
    return conn_->Run(kTrimHistory, {cardID, seq - kHistoryPerCard});
  }

 private:
  HistoryWriter(sqlite::Connection& conn, sqlite::Statement add) : conn_(&conn), add_(std::move(add)) {}
  sqlite::Connection* conn_;
  sqlite::Statement add_;
};

// The listed cards that exist, each with its revision and latest history
// entry, read in one statement.
Result<std::unordered_map<int64_t, CardNow>> cardsBeforeWrite(sqlite::Connection& c,
                                                               const std::vector<CardWrite>& writes) {
  std::string list = "[";
  for (size_t i = 0; i < writes.size(); ++i) {
    if (i) list += ',';
    list += std::to_string(writes[i].ID);
  }
  list += ']';
  auto st = c.Prepare(kCardsBeforeWrite);
  if (!st) return Fail(st.error());
  if (auto s = st->BindText(1, list); !s) return Fail(s.error());
  std::unordered_map<int64_t, CardNow> found;
  found.reserve(writes.size());
  for (;;) {
    auto more = st->Step();
    if (!more) return Fail(more.error());
    if (!*more) return found;
    CardNow now{.Revision = st->ColumnInt(1)};
    if (!st->IsNull(2)) now.Latest = LatestEntry{st->ColumnInt(2), st->ColumnDouble(3)};
    found.emplace(st->ColumnInt(0), now);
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
    auto latest = c.Prepare(kLatestEntry);
    if (!latest) return Fail(latest.error());
    if (auto s = latest->BindInt(1, cardID); !s) return s;
    auto found = latest->Step();
    if (!found) return Fail(found.error());
    LatestEntry entry;
    if (*found) entry = LatestEntry{latest->ColumnInt(0), latest->ColumnDouble(1)};
    auto history = HistoryWriter::Prepare(c);
    if (!history) return Fail(history.error());
    return history->Record(cardID, entry, value);
  });
}

Result<WriteOutcome> NamespaceDB::WriteCards(const std::vector<CardWrite>& writes) {
  return writeCards(writes, false);
}

Result<WriteOutcome> NamespaceDB::WriteCard(const CardWrite& write) { return writeCards({write}, true); }

Result<WriteOutcome> NamespaceDB::writeCards(const std::vector<CardWrite>& writes, bool withCard) {
  WriteOutcome out;
  auto done = write([&](sqlite::Connection& c) -> Status {
    out = WriteOutcome{};
    // Read inside the transaction, which holds the write lock: exactly what
    // the writes below start from.
    auto cards = cardsBeforeWrite(c, writes);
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
      if (auto s = history->Record(w.ID, now.Latest, *w.Value); !s) return Fail(s.error());
    }
    return {};
  });
  if (out.Refused) return WriteOutcome{.Refused = out.Refused};
  if (!done) return Fail(done.error());
  return out;
}

Result<std::vector<std::optional<CardState>>> NamespaceDB::GetCardStates(const std::vector<int64_t>& ids) {
  std::string list = "[";
  for (size_t i = 0; i < ids.size(); ++i) list += (i ? "," : "") + std::to_string(ids[i]);
  list += "]";
  std::map<int64_t, CardState> found;
  auto st = conn_.Prepare("SELECT id, type, revision FROM cards WHERE id IN (SELECT value FROM json_each(?))");
  if (!st) return Fail(st.error());
  if (auto s = st->BindAll({list}); !s) return Fail(s.error());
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
  auto rows = ListRows<HistoryPoint>(
      conn_,
      "SELECT at_ms, value FROM (SELECT seq, at_ms, value FROM card_history WHERE card_id = ? AND at_ms >= ? "
      "AND at_ms <= ? ORDER BY seq DESC LIMIT ?) ORDER BY seq ASC",
      {cardID, fromMillis, toMillis, limit}, scanPoint);
  if (!rows) return Fail(rows.error());
  if (!*rows) return std::vector<HistoryPoint>{};
  return std::move(**rows);
}

Result<std::optional<HistoryPoint>> NamespaceDB::ValueAt(int64_t cardID, int64_t atMillis) {
  auto rows = ListRows<HistoryPoint>(
      conn_, "SELECT at_ms, value FROM card_history WHERE card_id = ? AND at_ms <= ? ORDER BY at_ms DESC, id DESC LIMIT 1",
      {cardID, atMillis}, scanPoint);
  if (!rows) return Fail(rows.error());
  if (!*rows || (*rows)->empty()) return std::optional<HistoryPoint>();
  return std::optional<HistoryPoint>((*rows)->front());
}

}  // namespace quorvin::db
