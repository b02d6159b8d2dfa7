// A thin RAII layer over libsqlite3: connections, prepared statements with
// positional parameters, and transactions that roll back unless committed.
// Errors carry the engine's own message (sqlite3_errmsg) unchanged.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvin::sqlite {

class Statement;
class StatementCache;
struct StatementSlot;
struct CommitWatch;

// A value bound to a positional parameter.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

// One open database connection. Move-only; closed on destruction. A
// connection is used by one thread at a time. It keeps the statements it
// compiles for reuse: compiling costs more than most statements take to run.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens path with sqlite3_open_v2 flags (e.g. SQLITE_OPEN_READWRITE |
  // SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX). Nothing stays open on failure.
  static Result<Connection> Open(const std::string& path, int flags);

  // True while a database is open.
  bool is_open() const { return db_ != nullptr; }

  // Closes the connection; later calls fail. Safe to call twice.
  void Close();

  // Runs a batch of ';'-separated statements, discarding any rows.
  Status Exec(std::string_view sql);

  // Compiles one statement, or lends the one compiled from the same text
  // earlier (rewound, its bindings cleared) when no other Statement holds
  // it. Up to kCachedStatements texts are kept per connection.
  Result<Statement> Prepare(std::string_view sql);
  static constexpr size_t kCachedStatements = 64;

  // Compiles sql, binds params in order and steps it to completion.
  Status Run(std::string_view sql, const std::vector<Value>& params = {});

  // Sets how long a statement waits for a lock before failing with busy.
  Status SetBusyTimeout(int milliseconds);

  // Keeps the WAL and shared-memory files when the last connection to the
  // file closes, so that the next opening does not create them again.
  Status SetPersistentWAL(bool on);

  // Raises *counter as every commit of this connection starts and again
  // once it has completed (files in WAL mode). The hook takes the place of
  // the engine's automatic checkpoint and does the same: a commit that
  // leaves checkpointPages or more pages in the WAL checkpoints it (so
  // PRAGMA wal_autocheckpoint must not be used afterwards: it would remove
  // the hook). counter must outlive the connection.
  void CountCommits(std::atomic<uint64_t>* counter, int checkpointPages);

  // Row id of the most recent successful INSERT on this connection.
  int64_t LastInsertRowID() const;

  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  int64_t Changes() const;

  // The engine's message for the most recent failure on this connection.
  std::string ErrorMessage() const;

  // The underlying handle, for calls this layer does not wrap.
  sqlite3* raw() const { return db_; }

 private:
  explicit Connection(sqlite3* db);
  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
  std::unique_ptr<CommitWatch> watch_;  // what the commit hooks were given
};

// One compiled statement. Move-only; finalized on destruction, or given
// back to its connection's cache when it was lent from there. Parameter
// indexes start at 1, column indexes at 0 (as in the C API).
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Status BindInt(int index, int64_t v);
  Status BindDouble(int index, double v);
  Status BindText(int index, std::string_view v);
  // Binds bytes as a BLOB (an empty one is a zero-length BLOB, not NULL).
  Status BindBlob(int index, std::string_view bytes);
  Status BindNull(int index);
  Status Bind(int index, const Value& v);
  // Binds values to parameters 1..n in order.
  Status BindAll(const std::vector<Value>& values);

  // Advances to the next row: true when a row is ready, false when done.
  Result<bool> Step();

  // Steps until the statement is done, discarding rows.
  Status Run();

  // Rewinds the statement so that it can run again; bindings are kept.
  Status Reset();

  // Column accessors for the current row. NULL reads as 0, 0.0 or "".
  bool IsNull(int col) const;
  int64_t ColumnInt(int col) const;
  double ColumnDouble(int col) const;
  std::string ColumnText(int col) const;
  // A BLOB column's bytes (a text column's bytes as they are).
  std::string ColumnBlob(int col) const;
  int ColumnCount() const;

  // Finalizes now (or gives a lent statement back); the statement is empty
  // afterwards.
  void Finalize();

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<StatementSlot> slot = nullptr);
  Status Check(int rc) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<StatementSlot> slot_;  // set when lent by the connection's cache
};

// A transaction on one connection, rolled back on destruction unless
// Commit succeeded.
class Transaction {
 public:
  enum class Mode { kDeferred, kImmediate };

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // Begins a transaction; kImmediate takes the write lock at once, so a
  // read-then-write transaction cannot fail halfway on a lock upgrade.
  static Result<Transaction> Begin(Connection& conn, Mode mode = Mode::kDeferred);

  // Commits; after a failed commit the destructor still rolls back.
  Status Commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_ = nullptr;  // nullptr once committed or moved from
};

}  // namespace quorvin::sqlite
