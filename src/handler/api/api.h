// The JSON API under /api/{namespace}/: the owner's operations on
// dashboards, cards, placements, share links and roles, and the rules they
// share (ownership, plan limits, path parsing, answers).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache/filesystem_cache.h"
#include "db/admin_db.h"
#include "db/namespace_db.h"
#include "model/account.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/json/writer.h"
#include "platform/result.h"

namespace quorvin::handler {

// The limits a role sets; -1 stands for no limit.
struct PlanLimits {
  int64_t Dashboards = 0;         // dashboards per account
  int64_t CardsPerDashboard = 0;  // placements per dashboard
};

// Only the role exactly "admin" has no limits; every other role 3 and 16.
PlanLimits limits(const model::Account& account);

// Splits path after prefix at every "/" (empty segments count) and parses
// segment idIndex as a signed 64-bit decimal ("007" and "+7" give 7). Fails
// with "invalid path" when segments are missing, "invalid id" otherwise.
Result<std::pair<std::string, int64_t>> parseNamespaceAndID(std::string_view path, std::string_view prefix,
                                                            size_t idIndex);

// Parses a whole text as a signed 64-bit decimal: optional sign, digits.
Result<int64_t> parseID(std::string_view text);

// The segments of an API path: the path without a leading "/api/", split at
// every "/" with empty segments kept (segment 0 is the namespace).
std::vector<std::string_view> apiSegments(std::string_view path);

// The namespace of a collection path: path without a leading "/api/" and
// without the trailing suffix (e.g. "/dashboards"), each when present.
std::string collectionNamespace(std::string_view path, std::string_view suffix);

// Writes a JSON answer or {"error": message}.
void writeJSON(http::Response& res, int status, const json::Value& v);
void writeJSON(http::Response& res, int status, const json::Record& v);
void writeError(http::Response& res, int status, std::string_view message);

// The endpoint handlers of the API. Built once, read-only afterwards and
// shared by every request thread. A GET request reaches them without an
// account; every other method with the account of the key check attached.
class APIHandler {
 public:
  APIHandler(std::shared_ptr<db::AdminDB> adminDB, std::shared_ptr<cache::FilesystemCache> cache,
             std::string dataDir);

  // Dashboards.
  void ListDashboards(http::Request& req, http::Response& res) const;
  void CreateDashboard(http::Request& req, http::Response& res) const;
  void GetDashboard(http::Request& req, http::Response& res) const;
  void UpdateDashboard(http::Request& req, http::Response& res) const;
  void DeleteDashboard(http::Request& req, http::Response& res) const;
  void DuplicateDashboard(http::Request& req, http::Response& res) const;

  // Export of one dashboard as a versioned document, and import of such a
  // document as a new dashboard (all or nothing, within the plan limits).
  void ExportDashboard(http::Request& req, http::Response& res) const;
  void ImportDashboard(http::Request& req, http::Response& res) const;

  // Cards and the card type list.
  void ListCards(http::Request& req, http::Response& res) const;
  void CreateCard(http::Request& req, http::Response& res) const;
  void GetCard(http::Request& req, http::Response& res) const;
  void UpdateCard(http::Request& req, http::Response& res) const;
  void DeleteCard(http::Request& req, http::Response& res) const;
  void ListCardTypes(http::Request& req, http::Response& res) const;

  // Feeding cards. PATCH /cards/{id}: a JSON merge patch of the card's data.
  // POST /batch: many card updates in one transaction, all or nothing.
  // GET /history/{id}: the card's recorded headline values for a time range.
  // GET /stale-cards: the cards whose expected update interval has passed.
  void PatchCard(http::Request& req, http::Response& res) const;
  void BatchUpdateCards(http::Request& req, http::Response& res) const;
  void CardHistory(http::Request& req, http::Response& res) const;
  void ListStaleCards(http::Request& req, http::Response& res) const;

  // Placements of cards on a dashboard.
  void ListDashboardCards(http::Request& req, http::Response& res) const;
  void AttachCard(http::Request& req, http::Response& res) const;
  void MoveCard(http::Request& req, http::Response& res) const;
  void DetachCard(http::Request& req, http::Response& res) const;
  void ReorderCards(http::Request& req, http::Response& res) const;

  // Share links and roles.
  void ShareDashboard(http::Request& req, http::Response& res) const;
  void UnshareDashboard(http::Request& req, http::Response& res) const;
  void ListPublicTokens(http::Request& req, http::Response& res) const;
  // DELETE /api/{ns}/public-tokens/{token}: revokes one share link of the
  // namespace; 204, or 404 "token not found" for a token of no dashboard here.
  void RevokePublicToken(http::Request& req, http::Response& res) const;
  void UpdateAccountRole(http::Request& req, http::Response& res) const;

 private:
  // The namespace and id of an item path (/api/{ns}/<collection>/{id}...).
  struct Item {
    std::string ns;
    int64_t id = 0;
    std::shared_ptr<const model::Account> owner;  // set when checked
  };
  // Parses the item path (400 "invalid path") and, when owned is set,
  // applies the ownership rule (403 "not your namespace"); nullopt once
  // that answer is written.
  std::optional<Item> itemPath(const http::Request& req, http::Response& res, bool owned) const;
  // Opens the namespace's database, but only for a namespace that has an
  // account: no file is ever created for an unknown namespace.
  Result<db::NamespaceDB> getNamespaceDB(std::string_view ns) const;
  // Places a card within the owner's card limit, the count and the insert
  // in one transaction; nullopt position places it at the end. Sets status
  // and message for the answer when that fails: 403 with the limit message
  // (a concurrent placement took the last slot) or 500 with the database's.
  bool placeWithinLimit(db::NamespaceDB& ndb, int64_t dashboardID, int64_t cardID,
                        std::optional<int64_t> position, std::string_view size, const model::Account& owner,
                        http::Response& res) const;
  // Writes one card under the request's If-Match (412 when the card's tag
  // differs), records its headline value, removes its rendered entry and
  // answers 200 with the card and its new ETag (404 or 500 on failure).
  void writeOneCard(const http::Request& req, http::Response& res, db::NamespaceDB& ndb, const std::string& ns,
                    int64_t revision, db::CardWrite write) const;
  // A share token that is not in use yet, as far as ten lookups can tell.
  Result<std::string> generateShareToken(size_t n) const;

  std::shared_ptr<db::AdminDB> adminDB_;
  std::shared_ptr<cache::FilesystemCache> cache_;
  std::string dataDir_;
};

// The account attached to the request if it may change namespace ns: the
// namespace's own account or any account of role "admin"; else null.
std::shared_ptr<const model::Account> requireOwner(const http::Request& req, std::string_view ns);

// The same rule for an account found some other way.
bool mayChange(const model::Account& account, std::string_view ns);

// The dashboard limit check, which also reserves the slot: for a limited
// role it raises the stored counter of the account's own namespace while it
// is below the limit (one statement, so concurrent creations cannot both
// pass) and returns true; the caller gives the slot back with
// UpdateDashboardCount(ns, -1) when the creation then fails. Unlimited
// roles pass with false (nothing reserved). At the limit it fails with
// "dashboard limit reached (count/limit)" read from the stored counter.
Result<bool> checkDashboardLimit(db::AdminDB& admin, const model::Account& account);

// The card limit check: fails with "card limit reached for this dashboard
// (count/limit)" when the dashboard holds the limit of placements.
Status checkCardLimit(db::NamespaceDB& ndb, int64_t dashboardID, const model::Account& account);

// Creates the API handler of the assembly.
std::shared_ptr<APIHandler> NewAPIHandler(std::shared_ptr<db::AdminDB> adminDB,
                                          std::shared_ptr<cache::FilesystemCache> cache, std::string dataDir);

}  // namespace quorvin::handler
