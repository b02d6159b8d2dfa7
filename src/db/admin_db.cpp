/*
 * Implements the administration database handle over a pool of SQLite connections to admin.db.
 * Open prepares the schema on a first connection and gives it to the pool. Reads lease a pooled
 * connection through Reader, while writes go through Writer, which pairs a leased connection with
 * an in-process mutex in a WriteLease. Ending a WriteLease empties the cache of namespaces that
 * NamespaceExists fills, so each write through this handle invalidates it. Row scanning into
 * Account and PublicToken records is shared by the single-row and listing queries.
 */
#include "db/admin_db.h"

#include <sqlite3.h>

#include <functional>
#include <unordered_set>
#include <utility>

#include "db/connection_settings.h"
#include "db/dirs.h"
#include "platform/file.h"
#include "platform/text.h"
#include "db/rows.h"

namespace quorvin::db {

namespace {

constexpr size_t kMaxIdleConnections = 16;

constexpr std::string_view kAccountsSchema = R"(
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT UNIQUE NOT NULL,
  namespace TEXT UNIQUE NOT NULL,
  api_key TEXT UNIQUE,
  name TEXT,
  use_type TEXT DEFAULT 'personal',
  company TEXT,
  terms_accepted INTEGER DEFAULT 0,
  terms_accepted_at DATETIME,
  role TEXT DEFAULT 'free',
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  last_view DATETIME,
  dashboard_count INTEGER DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_accounts_namespace ON accounts(namespace);
CREATE UNIQUE INDEX IF NOT EXISTS idx_accounts_email ON accounts(email);
CREATE UNIQUE INDEX IF NOT EXISTS idx_accounts_api_key ON accounts(api_key);
)";

// Run on every Open; on a database that already has the role column it fails, and that failure is
// ignored.
constexpr std::string_view kRoleUpgrade = "ALTER TABLE accounts ADD COLUMN role TEXT DEFAULT 'free'";

constexpr std::string_view kTokensSchema = R"(
CREATE TABLE IF NOT EXISTS public_tokens (
  token TEXT PRIMARY KEY,
  namespace TEXT NOT NULL,
  dashboard_id INTEGER NOT NULL,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_tokens_token ON public_tokens(token);
CREATE INDEX IF NOT EXISTS idx_tokens_namespace ON public_tokens(namespace);
)";

constexpr std::string_view kSelectAccount =
    "SELECT id, email, namespace, api_key, name, use_type, company, terms_accepted, "
    "terms_accepted_at, role, created_at, last_view, dashboard_count FROM accounts";

constexpr std::string_view kSelectToken =
    "SELECT token, namespace, dashboard_id, created_at FROM public_tokens";

// Applied to the first connection in Open and handed to the pool for the connections it opens, so
// each gets the same busy timeout and WAL journal mode.
Status SetupConnection(sqlite::Connection& c) {
  if (auto s = c.SetBusyTimeout(kBusyTimeoutMs); !s) return Fail(s.error());
  return c.Exec("PRAGMA journal_mode = WAL");
}

Result<model::Account> ScanAccount(const sqlite::Statement& st) {
  // Each Read records into the reader's status, which is checked once after all thirteen columns
  // rather than after each read.
  RowReader row(st);
  model::Account a;
  row.Read(0, "id", a.ID);
  row.Read(1, "email", a.Email);
  row.Read(2, "namespace", a.Namespace);
  a.APIKey = row.TextOrEmpty(3);
  row.Read(4, "name", a.Name);
  a.UseType = row.TextOrEmpty(5);
  a.Company = row.TextOrEmpty(6);
  a.TermsAccepted = row.BoolOrFalse(7);
  row.Read(8, "terms_accepted_at", a.TermsAcceptedAt);
  a.Role = row.TextOrEmpty(9);
  row.Read(10, "created_at", a.CreatedAt);
  row.Read(11, "last_view", a.LastView);
  row.Read(12, "dashboard_count", a.DashboardCount);
  if (!row.status()) return Fail(row.status().error());
  // An empty role reads as "free", the column's default.
  if (a.Role.empty()) a.Role = "free";
  return a;
}

Result<model::PublicToken> ScanToken(const sqlite::Statement& st) {
  RowReader row(st);
  model::PublicToken t;
  row.Read(0, "token", t.Token);
  row.Read(1, "namespace", t.Namespace);
  row.Read(2, "dashboard_id", t.DashboardID);
  row.Read(3, "created_at", t.CreatedAt);
  if (!row.status()) return Fail(row.status().error());
  return t;
}

// Bound as terms_accepted_at: SQL NULL when the terms were not accepted, else the current time in
// the stored text format.
sqlite::Value TermsTime(bool accepted) {
  if (!accepted) return nullptr;
  return clock::FormatStored(clock::Now());
}

std::string RoleOrFree(std::string_view role) { return role.empty() ? "free" : std::string(role); }

}  // namespace

// Namespaces found to have an account, with a generation that every write
// lease advances. A lookup notes the generation before it queries and adds
// its namespace only when no write has finished since, so a write that
// commits while a lookup runs can never leave that lookup's answer behind.
struct AdminDB::KnownNamespaces {
  // More names than this empties the set first (it is only a shortcut).
  static constexpr size_t kMaxNames = 100000;

  std::mutex mu;
  uint64_t generation = 0;
  std::unordered_set<std::string, TextHash, std::equal_to<>> names;

  bool Contains(std::string_view ns) {
    std::lock_guard lock(mu);
    return names.find(ns) != names.end();
  }
  uint64_t Generation() {
    std::lock_guard lock(mu);
    return generation;
  }
  void Add(std::string_view ns, uint64_t seen) {
    std::lock_guard lock(mu);
    // A write finished after seen was taken, so this lookup's answer may predate it and is not
    // cached.
    if (seen != generation) return;
    // Clearing every name only costs later lookups a database query; it never makes an answer
    // wrong.
    if (names.size() >= kMaxNames) names.clear();
    names.emplace(ns);
  }
  void Forget() {
    std::lock_guard lock(mu);
    // Advancing the generation makes every lookup that noted an older one skip its Add.
    ++generation;
    names.clear();
  }
};

// A connection plus the in-process write lock. Ending a lease (after its
// statements have committed or rolled back) empties the known namespaces.
struct AdminDB::WriteLease {
  WriteLease(std::unique_lock<std::mutex> l, sqlite::Pool::Lease c, KnownNamespaces* k)
      : lock(std::move(l)), conn(std::move(c)), known(k) {}
  // Nulling other.known keeps a moved-from lease, such as the one Writer moves into its Result,
  // from emptying the set a second time.
  WriteLease(WriteLease&& other) noexcept
      : lock(std::move(other.lock)), conn(std::move(other.conn)), known(std::exchange(other.known, nullptr)) {}
  WriteLease& operator=(WriteLease&&) = delete;
  // The body runs before the members are destroyed, so Forget happens after the statements have
  // run and while the write mutex is still held. It runs whether they succeeded or failed.
  ~WriteLease() {
    if (known) known->Forget();
  }

  std::unique_lock<std::mutex> lock;
  sqlite::Pool::Lease conn;
  KnownNamespaces* known;
};

AdminDB::AdminDB(std::unique_ptr<sqlite::Pool> pool)
    : pool_(std::move(pool)),
      write_mu_(std::make_unique<std::mutex>()),
      known_(std::make_unique<KnownNamespaces>()) {}

// Defaulted here, where KnownNamespaces and WriteLease are complete types, as the unique_ptr
// members require.
AdminDB::AdminDB(AdminDB&&) noexcept = default;
AdminDB& AdminDB::operator=(AdminDB&&) noexcept = default;

// A moved-from handle has null pool_ and known_, so Close does nothing for it.
AdminDB::~AdminDB() { Close(); }

Result<AdminDB> AdminDB::Open(const std::string& dataDir) {
  if (auto s = MakeDirs(dataDir); !s) return Fail(s.error());
  std::string path = dataDir + "/admin.db";
  auto conn = sqlite::Connection::Open(path, kOpenFlags);
  if (!conn) return Fail(conn.error());
  // Any failure below drops conn, which closes it.
  if (auto s = SetupConnection(*conn); !s) return Fail(s.error());
  if (auto s = conn->Exec(kAccountsSchema); !s) return Fail(s.error());
  (void)conn->Exec(kRoleUpgrade);  // fails when the column already exists
  if (auto s = conn->Exec(kTokensSchema); !s) return Fail(s.error());
  auto pool = std::make_unique<sqlite::Pool>(path, kOpenFlags, SetupConnection, kMaxIdleConnections);
  // The connection that set up the schema is given to the pool with Put, so it is not wasted.
  pool->Put(std::move(*conn));
  return AdminDB(std::move(pool));
}

void AdminDB::Close() {
  if (pool_) pool_->Close();
  if (known_) known_->Forget();
}

Result<sqlite::Pool::Lease> AdminDB::Reader() {
  // pool_ is null only in a moved-from handle.
  if (!pool_) return Fail(Error::FailedPrecondition("database is closed"));
  return pool_->Acquire();
}

Result<AdminDB::WriteLease> AdminDB::Writer() {
  if (!pool_) return Fail(Error::FailedPrecondition("database is closed"));
  // The mutex is taken before a connection is leased, so writers of this process queue here. If
  // Acquire fails, returning releases the mutex, and because no lease is built the known
  // namespaces are left untouched.
  std::unique_lock lock(*write_mu_);
  auto conn = pool_->Acquire();
  if (!conn) return Fail(conn.error());
  return WriteLease(std::move(lock), std::move(*conn), known_.get());
}

Status AdminDB::Write(std::string_view sql, const std::vector<sqlite::Value>& params) {
  auto w = Writer();
  if (!w) return Fail(w.error());
  // w lives until the statement has run, so the lease ends, and the known set is emptied, only
  // afterwards.
  return w->conn->Run(sql, params);
}

Status AdminDB::CreateAccount(std::string_view email, std::string_view ns, std::string_view apiKey,
                              std::string_view name, std::string_view useType,
                              std::string_view company, bool termsAccepted, std::string_view role) {
  return Write(
      "INSERT INTO accounts (email, namespace, api_key, name, use_type, company, terms_accepted, "
      "terms_accepted_at, role, dashboard_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
      {std::string(email), std::string(ns), std::string(apiKey), std::string(name),
       std::string(useType), std::string(company), int64_t{termsAccepted ? 1 : 0},
       TermsTime(termsAccepted), RoleOrFree(role)});
}

Result<std::string> AdminDB::CreateAccountAdminIfFirst(
    std::string_view email, std::string_view ns, std::string_view apiKey, std::string_view name,
    std::string_view useType, std::string_view company, bool termsAccepted) {
  auto w = Writer();
  if (!w) return Fail(w.error());
  // One statement: the engine's write lock covers both the existence check
  // and the insert, also against other processes.
  auto st = w->conn->Prepare(
      "INSERT INTO accounts (email, namespace, api_key, name, use_type, company, terms_accepted, "
      "terms_accepted_at, role, dashboard_count) "
      "SELECT ?, ?, ?, ?, ?, ?, ?, ?, "
      "CASE WHEN EXISTS (SELECT 1 FROM accounts WHERE namespace <> '_admin_') "
      "THEN 'free' ELSE 'admin' END, 1 RETURNING role");
  if (!st) return Fail(st.error());
  auto b = st->BindAll({std::string(email), std::string(ns), std::string(apiKey), std::string(name),
                        std::string(useType), std::string(company),
                        int64_t{termsAccepted ? 1 : 0}, TermsTime(termsAccepted)});
  if (!b) return Fail(b.error());
  auto row = st->Step();
  if (!row) return Fail(row.error());
  // RETURNING gives one row with the stored role, and no row falls back to "free". Example: when
  // only the "_admin_" account exists, EXISTS is false and the new account gets "admin".
  std::string role = *row ? st->ColumnText(0) : "free";
  // The statement is then run on to its end, and a failure there is returned instead of the role.
  if (auto s = st->Run(); !s) return Fail(s.error());
  return role;
}

Result<model::Account> AdminDB::GetAccount(std::string_view where, std::string_view value) {
  auto conn = Reader();
  if (!conn) return Fail(conn.error());
  // where is appended to the SELECT as SQL text, so only the fixed clauses of the two callers
  // below belong here; the value goes in as the bound parameter. OneRow fails with "account not
  // found" when no row matches.
  return OneRow(**conn, std::string(kSelectAccount) + std::string(where), {std::string(value)},
                "account not found", ScanAccount);
}

Status AdminDB::NamespaceExists(std::string_view ns) {
  // known_ is null only in a moved-from handle.
  if (!known_) return Fail("database is closed");
  if (known_->Contains(ns)) return {};
  // The generation is noted before the query, so a write that finishes during it stops the Add
  // below. A failed lookup caches nothing.
  uint64_t seen = known_->Generation();
  auto account = GetAccountByNamespace(ns);
  if (!account) return Fail(account.error());
  known_->Add(ns, seen);
  return {};
}

// Never queries the database, so it is cheap but can answer false for an existing account.
bool AdminDB::NamespaceKnown(std::string_view ns) const { return known_ && known_->Contains(ns); }

Result<model::Account> AdminDB::GetAccountByNamespace(std::string_view ns) {
  return GetAccount(" WHERE namespace = ?", ns);
}

Result<model::Account> AdminDB::GetAccountByAPIKey(std::string_view apiKey) {
  return GetAccount(" WHERE api_key = ?", apiKey);
}

Result<model::List<model::Account>> AdminDB::ListAccounts() {
  auto conn = Reader();
  if (!conn) return Fail(conn.error());
  return ListRows<model::Account>(**conn, std::string(kSelectAccount) + " ORDER BY created_at DESC", {},
                              ScanAccount);
}

Status AdminDB::RegenerateAPIKey(std::string_view ns, std::string_view newKey) {
  return Write("UPDATE accounts SET api_key = ? WHERE namespace = ?",
               {std::string(newKey), std::string(ns)});
}

Status AdminDB::UpdateLastView(std::string_view ns) { return UpdateLastViewAt(ns, clock::Now()); }

Status AdminDB::UpdateLastViewAt(std::string_view ns, const clock::Time& at) {
  return Write("UPDATE accounts SET last_view = ? WHERE namespace = ?",
               {clock::FormatStored(at), std::string(ns)});
}

Status AdminDB::UpdateDashboardCount(std::string_view ns, int64_t delta) {
  // MAX keeps the counter at zero or above; a count of 0 with delta -1 stays 0.
  return Write("UPDATE accounts SET dashboard_count = MAX(0, dashboard_count + ?) WHERE namespace = ?",
               {delta, std::string(ns)});
}

Status AdminDB::UpdateRole(std::string_view ns, std::string_view role) {
  return Write("UPDATE accounts SET role = ? WHERE namespace = ?", {std::string(role), std::string(ns)});
}

Result<bool> AdminDB::ReserveDashboardSlot(std::string_view ns, int64_t limit) {
  auto w = Writer();
  if (!w) return Fail(w.error());
  // Example: with limit 3, a count of 2 becomes 3 and one row changes; at 3 the WHERE matches
  // nothing. An unknown namespace also changes no row and gives false.
  auto s = w->conn->Run(
      "UPDATE accounts SET dashboard_count = dashboard_count + 1 "
      "WHERE namespace = ? AND dashboard_count < ?",
      {std::string(ns), limit});
  if (!s) return Fail(s.error());
  // Changes is read on the same leased connection, under the write mutex, right after the UPDATE,
  // so it counts only this statement.
  return w->conn->Changes() == 1;
}

Status AdminDB::CreatePublicToken(std::string_view token, std::string_view ns, int64_t dashboardID) {
  return Write("INSERT INTO public_tokens (token, namespace, dashboard_id) VALUES (?, ?, ?)",
               {std::string(token), std::string(ns), dashboardID});
}

Result<model::PublicToken> AdminDB::GetPublicToken(std::string_view token) {
  auto conn = Reader();
  if (!conn) return Fail(conn.error());
  return OneRow(**conn, std::string(kSelectToken) + " WHERE token = ?", {std::string(token)}, "token not found",
                ScanToken);
}

Status AdminDB::RevokePublicToken(std::string_view token) {
  return Write("DELETE FROM public_tokens WHERE token = ?", {std::string(token)});
}

Result<model::List<model::PublicToken>> AdminDB::ListPublicTokens(std::string_view ns) {
  auto conn = Reader();
  if (!conn) return Fail(conn.error());
  return ListRows<model::PublicToken>(**conn,
                           std::string(kSelectToken) + " WHERE namespace = ? ORDER BY created_at DESC",
                           {std::string(ns)}, ScanToken);
}

int64_t AdminDB::GetCardSchemaVersion() {
  auto conn = Reader();
  if (!conn) return 0;
  // The schema_version table exists only after SetCardSchemaVersion has run, so on a fresh
  // database this query fails and the version reads as 0.
  auto v = db::QueryInt(**conn, "SELECT version FROM schema_version WHERE key = 'cards'");
  return v ? *v : 0;
}

Status AdminDB::SetCardSchemaVersion(int64_t version) {
  auto w = Writer();
  if (!w) return Fail(w.error());
  auto s = w->conn->Exec(
      "CREATE TABLE IF NOT EXISTS schema_version (key TEXT PRIMARY KEY, version INTEGER NOT NULL)");
  if (!s) return Fail(s.error());
  // Upsert on the 'cards' key: the first call inserts the row, and later calls overwrite its
  // version.
  return w->conn->Run(
      "INSERT INTO schema_version (key, version) VALUES ('cards', ?)\n"
      "ON CONFLICT(key) DO UPDATE SET version = excluded.version",
      {version});
}

Status AdminDB::Ping() {
  auto conn = Reader();
  if (!conn) return Fail(conn.error());
  // Takes only a reader, so it checks that a pooled connection can run a statement, not that a
  // write would succeed.
  return (*conn)->Run("select 1");
}

Result<int64_t> AdminDB::QueryInt(std::string_view sql, const std::vector<sqlite::Value>& params) {
  auto conn = Reader();
  if (!conn) return Fail(conn.error());
  return db::QueryInt(**conn, sql, params);
}

Result<std::vector<std::pair<std::string, int64_t>>> AdminDB::QueryTextCounts(
    std::string_view sql, const std::vector<sqlite::Value>& params) {
  auto conn = Reader();
  if (!conn) return Fail(conn.error());
  return db::QueryTextCounts(**conn, sql, params);
}

}  // namespace quorvin::db
