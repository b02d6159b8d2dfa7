// Card writes that belong together: conditional updates (by revision) of
// one or many cards in one transaction, and each card's value history.
#include <map>

#include "db/namespace_db.h"
#include "db/rows.h"

namespace quorvin::db {

namespace {

// The current instant in milliseconds, as the database computes it.
#define QUORVIN_NOW_MILLIS "CAST(ROUND((julianday('now') - 2440587.5) * 86400000.0) AS INTEGER)"

// Adds an entry unless it equals the card's latest one.
constexpr std::string_view kRecordValue =
    "INSERT INTO card_history (card_id, value, at_ms) SELECT ?1, ?2, " QUORVIN_NOW_MILLIS
    " WHERE NOT EXISTS (SELECT 1 FROM (SELECT value FROM card_history WHERE card_id = ?1 "
    "ORDER BY id DESC LIMIT 1) WHERE value = ?2)";
// Drops the entries beyond the newest ?2 of a card.
constexpr std::string_view kTrimHistory =
    "DELETE FROM card_history WHERE card_id = ?1 AND id <= (SELECT id FROM card_history "
    "WHERE card_id = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2)";
constexpr std::string_view kUpdateCard =
    "UPDATE cards SET title = COALESCE(?1, title), data_json = COALESCE(?2, data_json), "
    "refresh_interval = COALESCE(?3, refresh_interval), updated_at = CURRENT_TIMESTAMP, "
    "revision = revision + 1 WHERE id = ?4 AND (?5 IS NULL OR revision = ?5) RETURNING revision";

Result<HistoryPoint> scanPoint(const sqlite::Statement& st) { return HistoryPoint{st.ColumnInt(0), st.ColumnDouble(1)}; }

// An optional value as a parameter: NULL when absent.
template <typename T>
sqlite::Value orNull(const std::optional<T>& v) {
  return v ? sqlite::Value(*v) : sqlite::Value(nullptr);
}

// Runs a prepared statement again with new parameters.
Status rerun(sqlite::Statement& st, const std::vector<sqlite::Value>& params) {
  if (auto s = st.Reset(); !s) return s;
  if (auto s = st.BindAll(params); !s) return s;
  return st.Run();
}

// The two history statements, prepared once for many records.
struct HistoryWriter {
  sqlite::Statement insert, trim;
  Status Record(sqlite::Connection& conn, int64_t cardID, double value) {
    if (auto s = rerun(insert, {cardID, value}); !s) return s;
    if (conn.Changes() == 0) return {};
    return rerun(trim, {cardID, kHistoryPerCard});
  }
};

Result<HistoryWriter> prepareHistory(sqlite::Connection& conn) {
  auto insert = conn.Prepare(kRecordValue);
  if (!insert) return Fail(insert.error());
  auto trim = conn.Prepare(kTrimHistory);
  if (!trim) return Fail(trim.error());
  return HistoryWriter{std::move(*insert), std::move(*trim)};
}

}  // namespace

Status NamespaceDB::RecordValue(int64_t cardID, double value) {
  auto history = prepareHistory(conn_);
  if (!history) return Fail(history.error());
  return history->Record(conn_, cardID, value);
}

Result<WriteOutcome> NamespaceDB::WriteCards(const std::vector<CardWrite>& writes) {
  auto tx = sqlite::Transaction::Begin(conn_, sqlite::Transaction::Mode::kImmediate);
  if (!tx) return Fail(tx.error());
  auto update = conn_.Prepare(kUpdateCard);
  if (!update) return Fail(update.error());
  std::optional<HistoryWriter> history;
  WriteOutcome out;
  out.Revisions.reserve(writes.size());
  for (size_t i = 0; i < writes.size(); ++i) {
    const CardWrite& w = writes[i];
    if (auto s = update->Reset(); !s) return Fail(s.error());
    auto bound = update->BindAll({orNull(w.Title), orNull(w.DataJSON), orNull(w.RefreshInterval), w.ID,
                                  orNull(w.IfRevision)});
    if (!bound) return Fail(bound.error());
    auto row = update->Step();
    if (!row) return Fail(row.error());
    if (!*row) {
      auto exists = db::QueryInt(conn_, "SELECT COUNT(*) FROM cards WHERE id = ?", {w.ID});
      if (!exists) return Fail(exists.error());
      auto kind = *exists == 0 ? WriteRefusal::Kind::kMissing : WriteRefusal::Kind::kConflict;
      return WriteOutcome{WriteRefusal{kind, i}, {}};  // the transaction rolls back
    }
    out.Revisions.push_back(update->ColumnInt(0));
    if (auto s = update->Run(); !s) return Fail(s.error());  // finish the statement
    if (!w.Value) continue;
    if (!history) {
      auto prepared = prepareHistory(conn_);
      if (!prepared) return Fail(prepared.error());
      history.emplace(std::move(*prepared));
    }
    if (auto s = history->Record(conn_, w.ID, *w.Value); !s) return Fail(s.error());
  }
  update->Finalize();
  if (history) history->insert.Finalize(), history->trim.Finalize();
  if (auto c = tx->Commit(); !c) return Fail(c.error());
  return out;
}

Result<std::vector<std::optional<std::pair<model::Card, int64_t>>>> NamespaceDB::GetCardsWithRevision(
    const std::vector<int64_t>& ids) {
  std::string list = "[";
  for (size_t i = 0; i < ids.size(); ++i) list += (i ? "," : "") + std::to_string(ids[i]);
  list += "]";
  std::map<int64_t, std::pair<model::Card, int64_t>> found;
  auto st = conn_.Prepare(
      "SELECT id, type, title, data_json, refresh_interval, created_at, updated_at, revision FROM cards "
      "WHERE id IN (SELECT value FROM json_each(?))");
  if (!st) return Fail(st.error());
  if (auto s = st->BindAll({list}); !s) return Fail(s.error());
  for (;;) {
    auto more = st->Step();
    if (!more) return Fail(more.error());
    if (!*more) break;
    int64_t id = st->ColumnInt(0);
    auto card = GetCardFromRow(*st);
    if (card) found.emplace(id, std::make_pair(std::move(*card), st->ColumnInt(7)));
  }
  std::vector<std::optional<std::pair<model::Card, int64_t>>> out;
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
      "SELECT at_ms, value FROM (SELECT id, at_ms, value FROM card_history WHERE card_id = ? AND at_ms >= ? "
      "AND at_ms <= ? ORDER BY id DESC LIMIT ?) ORDER BY id ASC",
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
