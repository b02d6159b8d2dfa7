/*
 * Implements RowReader's typed column reads and the two small aggregate queries used by
 * statistics. Each required read checks for NULL first and fails with a message naming the
 * column's index, name and wanted kind. Time also parses the stored text and wraps a parse failure
 * with the column name. QueryInt and QueryTextCounts prepare, bind and step, and return the first
 * error from any of these steps unchanged.
 */
#include "db/rows.h"

namespace quorvin::db {

// For example, column 2 "created" read as a time gives: sql: Scan error on column index 2, name
// "created": converting NULL to time is unsupported.
Error RowReader::NullError(int col, std::string_view name, std::string_view kind) const {
  return Error::FailedPrecondition("sql: Scan error on column index " + std::to_string(col) + ", name \"" +
               std::string(name) + "\": converting NULL to " + std::string(kind) +
               " is unsupported");
}

Result<int64_t> RowReader::Int(int col, std::string_view name) const {
  if (st_.IsNull(col)) return Fail(NullError(col, name, "int64"));
  return st_.ColumnInt(col);
}

Result<std::string> RowReader::Text(int col, std::string_view name) const {
  if (st_.IsNull(col)) return Fail(NullError(col, name, "string"));
  return st_.ColumnText(col);
}

Result<clock::Time> RowReader::Time(int col, std::string_view name) const {
  if (st_.IsNull(col)) return Fail(NullError(col, name, "time"));
  auto t = clock::ParseStored(st_.ColumnText(col));
  if (!t) return Wrapped("column \"" + std::string(name) + "\"", t.error());
  return t;
}

std::string RowReader::TextOrEmpty(int col) const { return st_.ColumnText(col); }

// NULL and 0 both read as false, and any other integer reads as true.
bool RowReader::BoolOrFalse(int col) const { return !st_.IsNull(col) && st_.ColumnInt(col) != 0; }

Result<std::optional<clock::Time>> RowReader::OptionalTime(int col, std::string_view name) const {
  // A NULL here is not an error but an absent time; only non-NULL text that does not parse fails.
  if (st_.IsNull(col)) return std::optional<clock::Time>();
  auto t = Time(col, name);
  if (!t) return Fail(t.error());
  return std::optional<clock::Time>(std::move(*t));
}

Result<int64_t> QueryInt(sqlite::Connection& conn, std::string_view sql,
                         const std::vector<sqlite::Value>& params) {
  auto st = conn.Prepare(sql);
  if (!st) return Fail(st.error());
  if (auto s = st->BindAll(params); !s) return Fail(s.error());
  auto row = st->Step();
  if (!row) return Fail(row.error());
  // An empty result fails with NotFound instead of reading as 0.
  if (!*row) return Fail(Error::NotFound("sql: no rows in result set"));
  // NULL is not checked in this loop: each pair takes whatever ColumnText and ColumnInt return.
  return RowReader(*st).Int(0, "0");
}

Result<std::vector<std::pair<std::string, int64_t>>> QueryTextCounts(
    sqlite::Connection& conn, std::string_view sql, const std::vector<sqlite::Value>& params) {
  auto st = conn.Prepare(sql);
  if (!st) return Fail(st.error());
  if (auto s = st->BindAll(params); !s) return Fail(s.error());
  std::vector<std::pair<std::string, int64_t>> out;
  for (;;) {
    auto row = st->Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    // NULL is not checked in this loop: each pair takes whatever ColumnText and ColumnInt return.
    out.emplace_back(st->ColumnText(0), st->ColumnInt(1));
  }
  return out;
}

}  // namespace quorvin::db
