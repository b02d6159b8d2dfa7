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
#include "handler/api/answer_memo.h"
#include "handler/api/api_call.h"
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

// Writes a JSON answer or {"error": message}.
void writeJSON(http::Response& res, int status, const json::Value& v);
void writeJSON(http::Response& res, int status, const json::Record& v);
void writeError(http::Response& res, int status, std::string_view message);
// Answers a failure by its kind (http::StatusFor) with its message: a
// database failure is 500 with the engine's text.
void writeError(http::Response& res, const Error& error);

// The endpoint handlers of the API. Built once, read-only afterwards and
// shared by every request thread. The route table (app/api_routes.cpp)
// calls them with the path already split and, for the rows that need a
// key, the account of the key.
class APIHandler {
 public:
  APIHandler(std::shared_ptr<db::AdminDB> adminDB, std::shared_ptr<cache::FilesystemCache> cache,
             std::string dataDir);

  // Dashboards.
  void ListDashboards(const APICall& call, http::Response& res) const;
  // The same answer from memory, when the list read last is still exact
  // (nothing committed to the namespace's file since) and the namespace is
  // known to have an account; false leaves res untouched.
  bool ListDashboardsQuick(const std::string& ns, http::Response& res) const;
  void CreateDashboard(const APICall& call, http::Response& res) const;
  void GetDashboard(const APICall& call, http::Response& res) const;
  void UpdateDashboard(const APICall& call, http::Response& res) const;
  void DeleteDashboard(const APICall& call, http::Response& res) const;
  void DuplicateDashboard(const APICall& call, http::Response& res) const;

  // Export of one dashboard as a versioned document, and import of such a
  // document as a new dashboard (all or nothing, within the plan limits).
  void ExportDashboard(const APICall& call, http::Response& res) const;
  void ImportDashboard(const APICall& call, http::Response& res) const;

  // Cards and the card type list.
  void ListCards(const APICall& call, http::Response& res) const;
  void CreateCard(const APICall& call, http::Response& res) const;
  void GetCard(const APICall& call, http::Response& res) const;
  void UpdateCard(const APICall& call, http::Response& res) const;
  void DeleteCard(const APICall& call, http::Response& res) const;
  void ListCardTypes(const APICall& call, http::Response& res) const;

  // Feeding cards. PATCH /cards/{id}: a JSON merge patch of the card's data.
  // POST /batch: many card updates in one transaction, all or nothing.
  // GET /history/{id}: the card's recorded headline values for a time range.
  // GET /stale-cards: the cards whose expected update interval has passed.
  void PatchCard(const APICall& call, http::Response& res) const;
  void BatchUpdateCards(const APICall& call, http::Response& res) const;
  void CardHistory(const APICall& call, http::Response& res) const;
  void ListStaleCards(const APICall& call, http::Response& res) const;

  // Placements of cards on a dashboard.
  void ListDashboardCards(const APICall& call, http::Response& res) const;
  void AttachCard(const APICall& call, http::Response& res) const;
  void MoveCard(const APICall& call, http::Response& res) const;
  void DetachCard(const APICall& call, http::Response& res) const;
  void ReorderCards(const APICall& call, http::Response& res) const;

  // Share links and roles.
  void ShareDashboard(const APICall& call, http::Response& res) const;
  void UnshareDashboard(const APICall& call, http::Response& res) const;
  void ListPublicTokens(const APICall& call, http::Response& res) const;
  // DELETE /api/{ns}/public-tokens/{token}: revokes one share link of the
  // namespace; 204, or 404 "token not found" for a token of no dashboard here.
  void RevokePublicToken(const APICall& call, http::Response& res) const;
  void UpdateAccountRole(const APICall& call, http::Response& res) const;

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
  std::optional<Item> itemPath(const APICall& call, http::Response& res, bool owned) const;
  // An item request's namespace database, opened after its path was read.
  struct ItemAt {
    std::string ns;
    int64_t id = 0;
    std::shared_ptr<const model::Account> owner;  // set when checked
    db::NamespaceDB ndb;
    int64_t cardID = 0;  // a placement path's card id, when asked for
  };
  // Whether an item path ends in a placement's card id
  // (/api/{ns}/dashboards/{id}/cards/{cardID}).
  enum class CardID { kNone, kPlacement };
  // The common start of an item operation, answering in this order: the
  // item path as itemPath does (400, 403 when owned), a placement's card id
  // (400 "invalid path" / "invalid card id"), then the namespace (404
  // "namespace not found"); nullopt once that answer is written.
  std::optional<ItemAt> openItem(const APICall& call, http::Response& res, bool owned,
                                 CardID cardID = CardID::kNone) const;
  // The namespace's database, or nullopt once 404 "namespace not found" is
  // written.
  std::optional<db::NamespaceDB> openNamespace(std::string_view ns, http::Response& res) const;
  // A card item request's namespace database and stored card.
  struct CardAt {
    std::string ns;
    int64_t id = 0;
    db::NamespaceDB ndb;
    model::Card card;
    int64_t revision = 0;  // the card's write counter (its ETag)
  };
  // Parses the card item path as itemPath does, opens the namespace (404
  // "namespace not found") and reads the card (404 "card not found");
  // nullopt once that answer is written.
  std::optional<CardAt> cardAt(const APICall& call, http::Response& res, bool owned) const;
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
  void writeOneCard(const APICall& call, http::Response& res, db::NamespaceDB& ndb, const std::string& ns,
                    int64_t revision, db::CardWrite write) const;
  // A share token that is not in use yet (DrawUnused).
  Result<std::string> generateShareToken(size_t n) const;

  std::shared_ptr<db::AdminDB> adminDB_;
  std::shared_ptr<cache::FilesystemCache> cache_;
  std::string dataDir_;
  // Dashboard lists by namespace, as last read (see ListDashboardsQuick).
  std::shared_ptr<AnswerMemo> dashboardLists_ = std::make_shared<AnswerMemo>();
};

// The call's account if it may change namespace ns: the namespace's own
// account or any account of role "admin"; else null.
std::shared_ptr<const model::Account> requireOwner(const APICall& call, std::string_view ns);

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

// A dashboard slot taken under the plan's dashboard limit for one creation:
// a reserved slot is given back when the creation fails (the slot is
// destroyed without Keep), and Keep counts the new dashboard.
class DashboardSlot {
 public:
  // Takes a slot for the owner by checkDashboardLimit; fails with its
  // "dashboard limit reached (count/limit)".
  static Result<DashboardSlot> Take(db::AdminDB& admin, const model::Account& owner);
  DashboardSlot(DashboardSlot&& other) noexcept;
  DashboardSlot& operator=(DashboardSlot&&) = delete;
  ~DashboardSlot();
  // The dashboard was created in namespace ns: a reserved slot already
  // counts it, else the counter of ns is raised by one.
  void Keep(std::string_view ns);

 private:
  DashboardSlot(db::AdminDB& admin, std::string ownerNamespace, bool reserved)
      : admin_(&admin), ownerNamespace_(std::move(ownerNamespace)), reserved_(reserved) {}
  db::AdminDB* admin_;
  std::string ownerNamespace_;
  bool reserved_ = false;
  bool settled_ = false;  // kept, or moved from
};

// The card limit check: fails with "card limit reached for this dashboard
// (count/limit)" when the dashboard holds the limit of placements.
Status checkCardLimit(db::NamespaceDB& ndb, int64_t dashboardID, const model::Account& account);

// Creates the API handler of the assembly.
std::shared_ptr<APIHandler> NewAPIHandler(std::shared_ptr<db::AdminDB> adminDB,
                                          std::shared_ptr<cache::FilesystemCache> cache, std::string dataDir);

}  // namespace quorvin::handler
