#include "platform/sqlite/sqlite.h"

#include <sqlite3.h>

#include <functional>
#include <unordered_map>
#include <utility>

#include "platform/text.h"

namespace quorvin::sqlite {

namespace {

// SQLite keeps memory statistics under one process-wide mutex taken on every
// allocation; nothing here reads them, and with several threads reading
// databases that mutex is the busiest lock of the process. Turned off at
// load time, before the library is first initialised (a later call would
// be refused, which is harmless).
[[maybe_unused]] const int kMemoryStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

}  // namespace

namespace {

// The error kind of an engine result code (extended codes included). The
// engine's failures are the server's own: none is of a kind that blames the
// request (not found, invalid argument, permission denied).
ErrorCode EngineCode(int rc) {
  switch (rc) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return ErrorCode::kAlreadyExists;
  }
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorCode::kUnavailable;
    case SQLITE_CONSTRAINT:  // foreign key, NOT NULL, CHECK, trigger
    case SQLITE_INTERRUPT:
    case SQLITE_ABORT:
      return ErrorCode::kFailedPrecondition;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ErrorCode::kIO;
    case SQLITE_PERM:
      return ErrorCode::kIO;
    case SQLITE_AUTH:
      return ErrorCode::kFailedPrecondition;
  }
  return ErrorCode::kInternal;
}

// The engine's own message, of the kind its result code names.
Error EngineError(sqlite3* db, int rc) {
  int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  if (code == SQLITE_OK) code = rc;
  return Error(EngineCode(code), db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

}  // namespace

// What CountCommits gives the commit hooks.
struct CommitWatch {
  std::atomic<uint64_t>* counter = nullptr;
  int checkpointPages = 0;
};

namespace {

// Commit hook: a commit is starting.
int CountCommitStart(void* arg) {
  static_cast<CommitWatch*>(arg)->counter->fetch_add(1);
  return 0;  // go on with the commit
}

// WAL hook: a commit has completed (and its write lock is released). It
// takes the place of the engine's automatic checkpoint, so it does the same.
int CountCommitEnd(void* arg, sqlite3* db, const char* schema, int pages) {
  auto* watch = static_cast<CommitWatch*>(arg);
  watch->counter->fetch_add(1);
  if (pages >= watch->checkpointPages) (void)sqlite3_wal_checkpoint(db, schema);
  return SQLITE_OK;
}

// A call on a handle that is closed or finished.
std::unexpected<Error> Misuse(std::string message) {
  return Fail(Error::FailedPrecondition(std::move(message)));
}

}  // namespace

// A compiled statement kept by its connection.
struct StatementSlot {
  sqlite3_stmt* stmt = nullptr;
  bool lent = false;    // a Statement holds it now
  bool closed = false;  // the connection closed while it was lent: the holder finalizes it
};

// The statements a connection keeps, by their text.
class StatementCache {
 public:
  ~StatementCache() {
    for (auto& [sql, slot] : slots_) {
      if (slot->lent) slot->closed = true;
      else sqlite3_finalize(slot->stmt);
    }
  }
  // The slot of sql, when one is kept.
  std::shared_ptr<StatementSlot> Find(std::string_view sql) const {
    auto it = slots_.find(sql);
    return it == slots_.end() ? nullptr : it->second;
  }
  bool Full() const { return slots_.size() >= Connection::kCachedStatements; }
  void Add(std::string_view sql, std::shared_ptr<StatementSlot> slot) { slots_.emplace(std::string(sql), std::move(slot)); }

 private:
  std::unordered_map<std::string, std::shared_ptr<StatementSlot>, TextHash, std::equal_to<>> slots_;
};

// ---- Connection ----

Connection::Connection() = default;

Connection::Connection(sqlite3* db) : db_(db) {}

Connection::~Connection() { Close(); }

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)), watch_(std::move(other.watch_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    Close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    watch_ = std::move(other.watch_);
  }
  return *this;
}

Result<Connection> Connection::Open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error err = EngineError(db, rc);
    sqlite3_close_v2(db);  // a handle is returned even on failure
    return Fail(std::move(err));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

void Connection::Close() {
  cache_.reset();  // kept statements are finalized first (lent ones by their holders)
  if (db_ != nullptr) {
    // close_v2 defers the close until stray statements are finalized, so a
    // handle is never leaked.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  watch_.reset();
}

Status Connection::Exec(std::string_view sql) {
  if (db_ == nullptr) return Misuse("database is closed");
  // One statement (BEGIN, COMMIT, SAVEPOINT...) is run as a kept statement.
  if (sql.find(';') == std::string_view::npos && sql.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    auto st = Prepare(sql);
    if (!st) return Fail(st.error());
    return st->Run();
  }
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    Error err(EngineCode(sqlite3_extended_errcode(db_)), msg != nullptr ? msg : sqlite3_errmsg(db_));
    sqlite3_free(msg);
    return Fail(std::move(err));
  }
  return {};
}

Result<Statement> Connection::Prepare(std::string_view sql) {
  if (db_ == nullptr) return Misuse("database is closed");
  if (!cache_) cache_ = std::make_unique<StatementCache>();
  std::shared_ptr<StatementSlot> kept = cache_->Find(sql);
  if (kept && !kept->lent) {
    kept->lent = true;
    sqlite3_stmt* stmt = kept->stmt;  // read before kept is moved into the call
    return Statement(db_, stmt, std::move(kept));
  }
  // A text in use by another Statement, or beyond the cache's bound, gets a
  // statement of its own.
  bool keep = !kept && !cache_->Full();
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), keep ? SQLITE_PREPARE_PERSISTENT : 0,
                              &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Fail(EngineError(db_, rc));
  }
  if (stmt == nullptr) return Fail(Error::Internal("empty statement"));
  if (!keep) return Statement(db_, stmt);
  auto slot = std::make_shared<StatementSlot>(StatementSlot{.stmt = stmt, .lent = true});
  cache_->Add(sql, slot);
  return Statement(db_, stmt, std::move(slot));
}

Status Connection::Run(std::string_view sql, const std::vector<Value>& params) {
  auto st = Prepare(sql);
  if (!st) return Fail(st.error());
  if (auto s = st->BindAll(params); !s) return Fail(s.error());
  return st->Run();
}

Status Connection::SetBusyTimeout(int milliseconds) {
  if (db_ == nullptr) return Misuse("database is closed");
  int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return Fail(EngineError(db_, rc));
  return {};
}

Status Connection::SetPersistentWAL(bool on) {
  if (db_ == nullptr) return Misuse("database is closed");
  int flag = on ? 1 : 0;
  int rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &flag);
  if (rc != SQLITE_OK) return Fail(EngineError(db_, rc));
  return {};
}

void Connection::CountCommits(std::atomic<uint64_t>* counter, int checkpointPages) {
  if (db_ == nullptr) return;
  watch_ = std::make_unique<CommitWatch>(CommitWatch{counter, checkpointPages});
  sqlite3_commit_hook(db_, CountCommitStart, watch_.get());
  sqlite3_wal_hook(db_, CountCommitEnd, watch_.get());
}

int64_t Connection::LastInsertRowID() const {
  return db_ != nullptr ? sqlite3_last_insert_rowid(db_) : 0;
}

int64_t Connection::Changes() const { return db_ != nullptr ? sqlite3_changes64(db_) : 0; }

std::string Connection::ErrorMessage() const {
  return db_ != nullptr ? sqlite3_errmsg(db_) : "database is closed";
}

// ---- Statement ----

Statement::~Statement() { Finalize(); }

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<StatementSlot> slot)
    : db_(db), stmt_(stmt), slot_(std::move(slot)) {}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      slot_(std::move(other.slot_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    Finalize();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

void Statement::Finalize() {
  if (stmt_ == nullptr) return;
  if (slot_ && !slot_->closed) {
    // Back to the cache, holding no read snapshot and no values.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    slot_->lent = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  slot_.reset();
}

Status Statement::Check(int rc) const {
  if (rc == SQLITE_OK) return {};
  return Fail(EngineError(db_, rc));
}

Status Statement::BindInt(int index, int64_t v) { return Check(sqlite3_bind_int64(stmt_, index, v)); }

Status Statement::BindDouble(int index, double v) { return Check(sqlite3_bind_double(stmt_, index, v)); }

Status Statement::BindText(int index, std::string_view v) {
  // An empty text is bound as '' (not NULL): data() may be null for "".
  return Check(sqlite3_bind_text64(stmt_, index, v.empty() ? "" : v.data(), v.size(),
                                   SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::BindBlob(int index, std::string_view bytes) {
  if (bytes.empty()) return Check(sqlite3_bind_zeroblob(stmt_, index, 0));
  return Check(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

Status Statement::BindNull(int index) { return Check(sqlite3_bind_null(stmt_, index)); }

Status Statement::Bind(int index, const Value& v) {
  return std::visit(
      [&](const auto& x) -> Status {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) return BindNull(index);
        else if constexpr (std::is_same_v<T, int64_t>) return BindInt(index, x);
        else if constexpr (std::is_same_v<T, double>) return BindDouble(index, x);
        else return BindText(index, x);
      },
      v);
}

Status Statement::BindAll(const std::vector<Value>& values) {
  for (size_t i = 0; i < values.size(); ++i)
    if (auto s = Bind(static_cast<int>(i + 1), values[i]); !s) return Fail(s.error());
  return {};
}

Result<bool> Statement::Step() {
  if (stmt_ == nullptr) return Misuse("statement is finalized");
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error err = EngineError(db_, rc);
  sqlite3_reset(stmt_);
  return Fail(std::move(err));
}

Status Statement::Run() {
  for (;;) {
    auto r = Step();
    if (!r) return Fail(r.error());
    if (!*r) return {};
  }
}

Status Statement::Reset() { return Check(sqlite3_reset(stmt_)); }

bool Statement::IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

int64_t Statement::ColumnInt(int col) const { return sqlite3_column_int64(stmt_, col); }

double Statement::ColumnDouble(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Statement::ColumnText(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, col));
}

std::string Statement::ColumnBlob(int col) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  if (p == nullptr) return {};
  return std::string(static_cast<const char*>(p), sqlite3_column_bytes(stmt_, col));
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

// ---- Transaction ----

Transaction::Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() {
  if (conn_ != nullptr) (void)conn_->Exec("ROLLBACK");
}

Result<Transaction> Transaction::Begin(Connection& conn, Mode mode) {
  auto s = conn.Exec(mode == Mode::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!s) return Fail(s.error());
  return Transaction(&conn);
}

Status Transaction::Commit() {
  if (conn_ == nullptr) return Misuse("transaction already finished");
  auto s = conn_->Exec("COMMIT");
  if (s) conn_ = nullptr;
  return s;
}

}  // namespace quorvin::sqlite
