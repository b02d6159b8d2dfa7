// Card writes that belong together: conditional updates (by revision) of
// one or many cards in one transaction, and each card's value history.
#include <map>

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
constexpr std::string_view kAddEntry =
    "INSERT INTO card_history (card_id, value, seq, at_ms) VALUES (?, ?, ?, " QUORVIN_NOW_MILLIS ")";
// Drops a card's entries numbered ?2 or lower.
constexpr std::string_view kTrimHistory = "DELETE FROM card_history WHERE card_id = ?1 AND seq <= ?2";
constexpr std::string_view kUpdateCard =
    "UPDATE cards SET title = COALESCE(?1, title), data_json = COALESCE(?2, data_json), "
    "refresh_interval = COALESCE(?3, refresh_interval), updated_at = CURRENT_TIMESTAMP, "
    "revision = revision + 1 WHERE id = ?4 AND (?5 IS NULL OR revision = ?5)";
constexpr std::string_view kCardAfterWrite =
    "SELECT id, type, title, data_json, refresh_interval, created_at, updated_at, revision FROM cards WHERE id = ?";

Result<HistoryPoint> scanPoint(const sqlite::Statement& st) { return HistoryPoint{st.ColumnInt(0), st.ColumnDouble(1)}; }

// An optional value as a parameter: NULL when absent.
template <typename T>
sqlite::Value orNull(const std::optional<T>& v) {
  return v ? sqlite::Value(*v) : sqlite::Value(nullptr);
}

// Runs a prepared statement again with new parameters up to its first row:
// true when there is one.
Result<bool> rerun(sqlite::Statement& st, const std::vector<sqlite::Value>& params) {
  if (auto s = st.Reset(); !s) return Fail(s.error());
  if (auto s = st.BindAll(params); !s) return Fail(s.error());
  return st.Step();
}

// Records values, its statements prepared once for many records. The
// entries of a card are numbered without gaps, so an entry numbered above
// the bound drops exactly those numbered kHistoryPerCard or more below it.
class HistoryWriter {
 public:
  static Result<HistoryWriter> Prepare(sqlite::Connection& conn) {
    auto latest = conn.Prepare(kLatestEntry);
    if (!latest) return Fail(latest.error());
    auto add = conn.Prepare(kAddEntry);
    if (!add) return Fail(add.error());
    return HistoryWriter(conn, std::move(*latest), std::move(*add));
  }

  // Adds the value unless the card's latest entry holds it already.
  Status Record(int64_t cardID, double value) {
    auto found = rerun(latest_, {cardID});
    if (!found) return Fail(found.error());
    int64_t seq = *found ? latest_.ColumnInt(0) + 1 : 1;
    if (*found && latest_.ColumnDouble(1) == value) return {};
    auto added = rerun(add_, {cardID, value, seq});
    if (!added) return Fail(added.error());
    if (seq <= kHistoryPerCard) return {};
    return conn_->Run(kTrimHistory, {cardID, seq - kHistoryPerCard});
  }

 private:
  HistoryWriter(sqlite::Connection& conn, sqlite::Statement latest, sqlite::Statement add)
      : conn_(&conn), latest_(std::move(latest)), add_(std::move(add)) {}
  sqlite::Connection* conn_;
  sqlite::Statement latest_, add_;
};

}  // namespace

Status NamespaceDB::RecordValue(int64_t cardID, double value) {
  return write([&](sqlite::Connection& c) -> Status {
    auto history = HistoryWriter::Prepare(c);
    if (!history) return Fail(history.error());
    return history->Record(cardID, value);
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
    auto update = c.Prepare(kUpdateCard);
    if (!update) return Fail(update.error());
    // Read back in the same transaction: exactly what this write left.
    auto after = c.Prepare(withCard ? kCardAfterWrite : "SELECT revision FROM cards WHERE id = ?");
    if (!after) return Fail(after.error());
    std::optional<HistoryWriter> history;
    out.Revisions.reserve(writes.size());
    for (size_t i = 0; i < writes.size(); ++i) {
      const CardWrite& w = writes[i];
      auto updated = rerun(*update, {orNull(w.Title), orNull(w.DataJSON), orNull(w.RefreshInterval), w.ID,
                                     orNull(w.IfRevision)});
      if (!updated) return Fail(updated.error());
      auto found = rerun(*after, {w.ID});
      if (!found) return Fail(found.error());
      if (c.Changes() == 0) {
        out = WriteOutcome{.Refused = WriteRefusal{*found ? WriteRefusal::Kind::kConflict : WriteRefusal::Kind::kMissing, i}};
        return Fail(Error::FailedPrecondition("card write refused"));  // undoes the earlier writes
      }
      if (!*found) return Fail("card " + std::to_string(w.ID) + " vanished in its own write");
      if (withCard) {
        out.Revisions.push_back(after->ColumnInt(7));
        if (auto card = GetCardFromRow(*after)) out.Card = std::move(*card);
      } else {
        out.Revisions.push_back(after->ColumnInt(0));
      }
      if (!w.Value) continue;
      if (!history) {
        auto prepared = HistoryWriter::Prepare(c);
        if (!prepared) return Fail(prepared.error());
        history.emplace(std::move(*prepared));
      }
      if (auto s = history->Record(w.ID, *w.Value); !s) return Fail(s.error());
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
