// The administration database (admin.db): accounts, share tokens and the
// card schema version. One handle serves all request threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/public_token.h"
#include "model/account.h"
#include "model/list.h"
#include "platform/clock.h"
#include "platform/result.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/sqlite.h"

namespace quorvin::db {

// Concurrency: the handle owns a small pool of connections to admin.db,
// each in WAL mode with a 5000 ms busy time-out and used by one thread at a
// time, so reads run in parallel. Writes also take one in-process mutex:
// writers of this process then queue in order instead of backing off in the
// engine's busy handler (which sleeps and can give up under load); writers
// of other processes are still serialised by the engine and its time-out.
// Counter changes are computed inside their UPDATE statements.
class AdminDB {
 public:
  // Creates dataDir (0755) and opens or creates dataDir/admin.db with its
  // schema, upgrading an accounts table without a role column.
  static Result<AdminDB> Open(const std::string& dataDir);

  AdminDB(AdminDB&&) noexcept;
  AdminDB& operator=(AdminDB&&) noexcept;
  ~AdminDB();

  // Inserts an account with dashboard_count 1; terms_accepted_at is now
  // when termsAccepted, else NULL; an empty role is stored as "free".
  Status CreateAccount(std::string_view email, std::string_view ns, std::string_view apiKey,
                       std::string_view name, std::string_view useType, std::string_view company,
                       bool termsAccepted, std::string_view role);

  // Like CreateAccount, but the role is chosen inside the INSERT itself:
  // "admin" when no account other than "_admin_" exists yet, else "free".
  // Two registrations racing on an empty installation cannot both become
  // administrators. Returns the role stored.
  Result<std::string> CreateAccountAdminIfFirst(std::string_view email, std::string_view ns,
                                                std::string_view apiKey, std::string_view name,
                                                std::string_view useType, std::string_view company,
                                                bool termsAccepted);

  // Single-account reads; "account not found" when there is no such row.
  Result<model::Account> GetAccountByNamespace(std::string_view ns);
  Result<model::Account> GetAccountByAPIKey(std::string_view apiKey);

  // Succeeds when the namespace has an account; fails like
  // GetAccountByNamespace otherwise. Answers from a set of namespaces
  // already found, which every write through this handle empties, so an
  // answer is never older than this process's last change of admin.db.
  Status NamespaceExists(std::string_view ns);
  // True when NamespaceExists would succeed without asking the database;
  // false means "not known yet", not "no account".
  bool NamespaceKnown(std::string_view ns) const;

  // All accounts, newest first; unreadable rows are skipped; no rows gives
  // the absent list.
  Result<model::List<model::Account>> ListAccounts();

  // Updates of one account by namespace; an unknown namespace changes
  // nothing and succeeds.
  Status RegenerateAPIKey(std::string_view ns, std::string_view newKey);
  Status UpdateLastView(std::string_view ns);  // now, in the local zone
  Status UpdateLastViewAt(std::string_view ns, const clock::Time& at);
  Status UpdateDashboardCount(std::string_view ns, int64_t delta);  // never below 0
  Status UpdateRole(std::string_view ns, std::string_view role);

  // Adds one to the account's dashboard counter only while it is below
  // limit, in one statement; returns whether a slot was taken. Lets a caller
  // check and create atomically: reserve, create, and give the slot back
  // with UpdateDashboardCount(ns, -1) when the creation fails.
  Result<bool> ReserveDashboardSlot(std::string_view ns, int64_t limit);

  // Share tokens. GetPublicToken fails with "token not found" when unknown;
  // revoking an unknown token succeeds; the listing is newest first.
  Status CreatePublicToken(std::string_view token, std::string_view ns, int64_t dashboardID);
  Result<model::PublicToken> GetPublicToken(std::string_view token);
  Status RevokePublicToken(std::string_view token);
  Result<model::List<model::PublicToken>> ListPublicTokens(std::string_view ns);

  // The 'cards' schema version; 0 on any failure.
  int64_t GetCardSchemaVersion();
  // Creates schema_version when missing and stores the version.
  Status SetCardSchemaVersion(int64_t version);

  // Fails when "select 1" cannot run.
  Status Ping();

  // Aggregate reads for the platform statistics: the first column of the
  // first row as an integer, or (text, integer) rows.
  Result<int64_t> QueryInt(std::string_view sql, const std::vector<sqlite::Value>& params = {});
  Result<std::vector<std::pair<std::string, int64_t>>> QueryTextCounts(
      std::string_view sql, const std::vector<sqlite::Value>& params = {});

  // Closes every connection; later operations fail.
  void Close();

 private:
  AdminDB(std::unique_ptr<sqlite::Pool> pool);
  Result<sqlite::Pool::Lease> Reader();
  // A connection plus the in-process write lock, held together.
  struct WriteLease;
  Result<WriteLease> Writer();
  Status Write(std::string_view sql, const std::vector<sqlite::Value>& params);
  Result<model::Account> GetAccount(std::string_view where, std::string_view value);

  std::unique_ptr<sqlite::Pool> pool_;
  std::unique_ptr<std::mutex> write_mu_;
  // Namespaces known to have an account; see NamespaceExists.
  struct KnownNamespaces;
  std::unique_ptr<KnownNamespaces> known_;
};


}  // namespace quorvin::db
