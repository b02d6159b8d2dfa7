// Card writes that belong together: conditional updates (by revision) of
// one or many cards in one transaction, and each card's value history.
#include "db/namespace_db.h"
#include "db/rows.h"

namespace quorvin::db {

namespace {

// The current instant in milliseconds, as the database computes it.
constexpr std::string_view kNowMillis = "CAST(ROUND((julianday('now') - 2440587.5) * 86400000.0) AS INTEGER)";

Result<HistoryPoint> scanPoint(const sqlite::Statement& st) {
  return HistoryPoint{st.ColumnInt(0), st.ColumnDouble(1)};
}

// An optional value as a parameter: NULL when absent.
template <typename T>
sqlite::Value orNull(const std::optional<T>& v) {
  return v ? sqlite::Value(*v) : sqlite::Value(nullptr);
}

}  // namespace

Status NamespaceDB::RecordValue(int64_t cardID, double value) {
  // Nothing is added when the value equals the card's latest entry.
  std::string insert =
      "INSERT INTO card_history (card_id, value, at_ms) SELECT ?1, ?2, " + std::string(kNowMillis) +
      " WHERE NOT EXISTS (SELECT 1 FROM (SELECT value FROM card_history WHERE card_id = ?1 "
      "ORDER BY id DESC LIMIT 1) WHERE value = ?2)";
  if (auto s = conn_.Run(insert, {cardID, value}); !s) return s;
  if (conn_.Changes() == 0) return {};
  return conn_.Run(
      "DELETE FROM card_history WHERE card_id = ?1 AND id <= (SELECT id FROM card_history "
      "WHERE card_id = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2)",
      {cardID, kHistoryPerCard});
}

Result<std::optional<WriteRefusal>> NamespaceDB::WriteCards(const std::vector<CardWrite>& writes) {
  auto tx = sqlite::Transaction::Begin(conn_, sqlite::Transaction::Mode::kImmediate);
  if (!tx) return Fail(tx.error());
  auto update = conn_.Prepare(
      "UPDATE cards SET title = COALESCE(?1, title), data_json = COALESCE(?2, data_json), "
      "refresh_interval = COALESCE(?3, refresh_interval), updated_at = CURRENT_TIMESTAMP, "
      "revision = revision + 1 WHERE id = ?4 AND (?5 IS NULL OR revision = ?5)");
  if (!update) return Fail(update.error());
  for (size_t i = 0; i < writes.size(); ++i) {
    const CardWrite& w = writes[i];
    if (auto s = update->Reset(); !s) return Fail(s.error());
    if (auto s = update->BindAll({orNull(w.Title), orNull(w.DataJSON), orNull(w.RefreshInterval), w.ID,
                                  orNull(w.IfRevision)});
        !s)
      return Fail(s.error());
    if (auto s = update->Run(); !s) return Fail(s.error());
    if (conn_.Changes() == 0) {
      auto exists = db::QueryInt(conn_, "SELECT COUNT(*) FROM cards WHERE id = ?", {w.ID});
      if (!exists) return Fail(exists.error());
      auto kind = *exists == 0 ? WriteRefusal::Kind::kMissing : WriteRefusal::Kind::kConflict;
      return std::optional<WriteRefusal>(WriteRefusal{kind, i});  // the transaction rolls back
    }
    if (w.Value)
      if (auto s = RecordValue(w.ID, *w.Value); !s) return Fail(s.error());
  }
  if (auto c = tx->Commit(); !c) return Fail(c.error());
  return std::optional<WriteRefusal>();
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
