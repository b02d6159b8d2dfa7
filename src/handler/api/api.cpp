/*
 * Implements the rules that the API operations share: plan limits by role, the ownership test,
 * answer writers, the dashboard and card limit checks, and item path parsing. limits feeds
 * checkDashboardLimit, checkCardLimit and placeWithinLimit, and each of them treats a negative
 * limit as no limit. requireOwner wraps mayChange for a call's account, and itemPath calls
 * requireOwner when ownership is asked for. Failures carrying an Error are answered through
 * writeError, which takes the status from the error's code and the text from its message.
 */
#include "handler/api/api.h"

#include <string>
#include <nlohmann/json.hpp>

#include "platform/http/error_status.h"
#include "platform/http/json_answer.h"

namespace quorvin::handler {

namespace {

// Compared byte for byte, so a role such as "Admin" gets the limited plan.
constexpr std::string_view kAdminRole = "admin";

std::string cardLimitMessage(int64_t count, int64_t limit) {
  // For example, count 16 and limit 16 give "card limit reached for this dashboard (16/16)".
  return "card limit reached for this dashboard (" + std::to_string(count) + "/" + std::to_string(limit) + ")";
}

}  // namespace

PlanLimits limits(const model::Account& account) {
  // -1 in both fields makes every limit check return before it reads a count.
  if (account.Role == kAdminRole) return {-1, -1};
  // In field order: 3 dashboards per account and 16 placements per dashboard.
  return {3, 16};
}

void writeJSON(http::Response& res, int status, const json::Value& v) { http::WriteJSON(res, status, v); }
void writeJSON(http::Response& res, int status, const json::Record& v) { http::WriteJSON(res, status, v); }
void writeError(http::Response& res, int status, std::string_view message) {
  http::WriteError(res, status, message);
}
void writeError(http::Response& res, const Error& error) {
  writeError(res, http::StatusFor(error.code()), error.message());
}

bool mayChange(const model::Account& account, std::string_view ns) {
  // An admin may change any namespace; any other account may change only the namespace equal to
  // its own.
  return account.Role == kAdminRole || account.Namespace == ns;
}

std::shared_ptr<const model::Account> requireOwner(const APICall& call, std::string_view ns) {
  // A call without an account, because its key was absent or invalid, is refused the same way as a
  // wrong owner.
  if (!call.account || !mayChange(*call.account, ns)) return nullptr;
  return call.account;
}

Result<bool> checkDashboardLimit(db::AdminDB& admin, const model::Account& account) {
  int64_t limit = limits(account).Dashboards;
  // false means no slot was taken, so the caller must not give one back.
  if (limit < 0) return false;
  auto reserved = admin.ReserveDashboardSlot(account.Namespace, limit);
  if (!reserved) return Fail(reserved.error());
  if (*reserved) return true;
  // At the limit the count in the message is re-read from the stored account, and a failing read
  // returns that error instead of the limit message.
  auto stored = admin.GetAccountByNamespace(account.Namespace);
  if (!stored) return Fail(stored.error());
  return Fail("dashboard limit reached (" + std::to_string(stored->DashboardCount) + "/" + std::to_string(limit) + ")");
}

Status checkCardLimit(db::NamespaceDB& ndb, int64_t dashboardID, const model::Account& account) {
  int64_t limit = limits(account).CardsPerDashboard;
  // An unlimited role needs no count read.
  if (limit < 0) return {};
  auto count = ndb.CountDashboardCards(dashboardID);
  if (!count) return Fail(count.error());
  // The count and the later insert are separate steps here; placeWithinLimit counts again inside
  // the insert's transaction.
  if (*count >= limit) return Fail(cardLimitMessage(*count, limit));
  return {};
}

APIHandler::APIHandler(std::shared_ptr<db::AdminDB> adminDB, std::shared_ptr<cache::FilesystemCache> cache,
                       std::string dataDir)
    : adminDB_(std::move(adminDB)), cache_(std::move(cache)), dataDir_(std::move(dataDir)) {}

Result<db::NamespaceDB> APIHandler::getNamespaceDB(std::string_view ns) const {
  // A failed existence check returns its error before Open is reached.
  if (auto known = adminDB_->NamespaceExists(ns); !known) return Fail(known.error());
  return db::NamespaceDB::Open(dataDir_, ns);
}

bool APIHandler::placeWithinLimit(db::NamespaceDB& ndb, int64_t dashboardID, int64_t cardID,
                                  std::optional<int64_t> position, std::string_view size,
                                  const model::Account& owner, http::Response& res) const {
  int64_t limit = limits(owner).CardsPerDashboard;
  auto placed = ndb.AttachCardWithLimit(dashboardID, cardID, position, size, limit);
  if (!placed) {
    writeError(res, placed.error());
    return false;
  }
  // Count is the number seen by the refusing transaction, so the message shows the count at the
  // moment of the race.
  if (placed->LimitReached) {
    writeError(res, 403, cardLimitMessage(placed->Count, limit));
    return false;
  }
  return true;
}

std::shared_ptr<APIHandler> NewAPIHandler(std::shared_ptr<db::AdminDB> adminDB,
                                          std::shared_ptr<cache::FilesystemCache> cache, std::string dataDir) {
  return std::make_shared<APIHandler>(std::move(adminDB), std::move(cache), std::move(dataDir));
}

std::optional<APIHandler::Item> APIHandler::itemPath(const APICall& call, http::Response& res,
                                                     bool owned) const {
  // Segment 2 is the id: "ns/dashboards/7" splits into "ns", "dashboards", "7".
  auto id = call.ID(2);
  if (!id) {
    writeError(res, 400, "invalid path");
    return std::nullopt;
  }
  Item item{std::string(call.segments[0]), *id, nullptr};
  if (owned) {
    // Ownership is judged against the path's first segment, not against call.ns.
    item.owner = requireOwner(call, item.ns);
    if (!item.owner) {
      writeError(res, 403, "not your namespace");
      return std::nullopt;
    }
  }
  return item;
}

}  // namespace quorvin::handler
