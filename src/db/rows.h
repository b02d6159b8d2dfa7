// Helpers shared by the database handles: reading typed columns with the
// NULL rules of the records, and the small aggregate queries of statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/list.h"
#include "platform/clock.h"
#include "platform/result.h"
#include "platform/sqlite/sqlite.h"

namespace quorvin::db {

// Reads the current row's columns by index; a NULL in a required column
// fails with a message naming the column.
//
// The Read overloads keep the first failure and skip every later read, so a
// scanner reads all its columns and checks status() once:
//
//   RowReader row(st);
//   row.Read(0, "id", d.ID);
//   row.Read(1, "name", d.Name);
//   if (!row.status()) return Fail(row.status().error());
class RowReader {
 public:
  explicit RowReader(const sqlite::Statement& st) : st_(st) {}

  // Sticky reads into out (left unchanged once a read has failed).
  void Read(int col, std::string_view name, int64_t& out) { keep(Int(col, name), out); }
  void Read(int col, std::string_view name, std::string& out) { keep(Text(col, name), out); }
  void Read(int col, std::string_view name, clock::Time& out) { keep(Time(col, name), out); }
  void Read(int col, std::string_view name, std::optional<clock::Time>& out) { keep(OptionalTime(col, name), out); }
  // The first failed Read, or success.
  const Status& status() const { return status_; }

  Result<int64_t> Int(int col, std::string_view name) const;
  Result<std::string> Text(int col, std::string_view name) const;
  Result<clock::Time> Time(int col, std::string_view name) const;
  // NULL reads as empty text / false / absent.
  std::string TextOrEmpty(int col) const;
  bool BoolOrFalse(int col) const;
  Result<std::optional<clock::Time>> OptionalTime(int col, std::string_view name) const;

 private:
  Error NullError(int col, std::string_view name, std::string_view kind) const;
  template <typename T>
  void keep(Result<T> r, T& out) {
    if (!status_) return;
    if (!r) status_ = Fail(r.error());
    else out = std::move(*r);
  }
  const sqlite::Statement& st_;
  Status status_;
};

// Runs sql with params and reads the first column of the first row as an
// integer; no row or a NULL fails.
Result<int64_t> QueryInt(sqlite::Connection& conn, std::string_view sql,
                         const std::vector<sqlite::Value>& params = {});

// Runs sql with params and reads (text, integer) pairs from the first two
// columns of every row, e.g. "SELECT type, COUNT(*) ... GROUP BY type".
Result<std::vector<std::pair<std::string, int64_t>>> QueryTextCounts(
    sqlite::Connection& conn, std::string_view sql, const std::vector<sqlite::Value>& params = {});

// Runs a listing, keeping the rows that scan reads; a stepping error fails
// it. No rows gives the absent list.
template <typename T, typename Scan>
Result<model::List<T>> ListRows(sqlite::Connection& conn, std::string_view sql,
                                const std::vector<sqlite::Value>& params, Scan scan) {
  auto st = conn.Prepare(sql);
  if (!st) return Fail(st.error());
  if (auto s = st->BindAll(params); !s) return Fail(s.error());
  std::vector<T> rows;
  for (;;) {
    auto more = st->Step();
    if (!more) return Fail(more.error());
    if (!*more) break;
    if (auto item = scan(*st)) rows.push_back(std::move(*item));
  }
  return model::ListOf(std::move(rows));
}

// Reads the single row of sql with params by scan, or fails with notFound.
template <typename Scan>
auto OneRow(sqlite::Connection& conn, std::string_view sql, const std::vector<sqlite::Value>& params,
            std::string_view notFound, Scan scan) -> decltype(scan(std::declval<sqlite::Statement&>())) {
  auto st = conn.Prepare(sql);
  if (!st) return Fail(st.error());
  if (auto s = st->BindAll(params); !s) return Fail(s.error());
  auto row = st->Step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(Error::NotFound(std::string(notFound)));
  return scan(*st);
}

}  // namespace quorvin::db
