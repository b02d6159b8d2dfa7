#include "handler/api/api.h"

#include <limits>
#include <string>

#include "handler/api/middleware.h"
#include "platform/json/respond.h"

namespace quorvin::handler {

namespace {

constexpr std::string_view kAdminRole = "admin";

// Splits text at every "/", keeping empty segments.
std::vector<std::string_view> splitPath(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) break;
    out.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  out.push_back(text.substr(start));
  return out;
}

std::string cardLimitMessage(int64_t count, int64_t limit) {
  return "card limit reached for this dashboard (" + std::to_string(count) + "/" + std::to_string(limit) + ")";
}

}  // namespace

PlanLimits limits(const model::Account& account) {
  if (account.Role == kAdminRole) return {-1, -1};
  return {3, 16};
}

Result<int64_t> parseID(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return Fail("invalid id");
  // Accumulate towards the negative side, which holds one value more.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Fail("invalid id");
    int digit = c - '0';
    if (v < (kMin + digit) / 10) return Fail("invalid id");
    v = v * 10 - digit;
  }
  if (negative) return v;
  if (v == kMin) return Fail("invalid id");
  return -v;
}

Result<std::pair<std::string, int64_t>> parseNamespaceAndID(std::string_view path, std::string_view prefix,
                                                            size_t idIndex) {
  if (path.starts_with(prefix)) path.remove_prefix(prefix.size());
  auto segs = splitPath(path);
  if (segs.size() < idIndex + 1) return Fail("invalid path");
  auto id = parseID(segs[idIndex]);
  if (!id) return Fail("invalid id");
  return std::make_pair(std::string(segs[0]), *id);
}

std::vector<std::string_view> apiSegments(std::string_view path) {
  if (path.starts_with("/api/")) path.remove_prefix(5);
  return splitPath(path);
}

std::string collectionNamespace(std::string_view path, std::string_view suffix) {
  if (path.starts_with("/api/")) path.remove_prefix(5);
  if (path.ends_with(suffix)) path.remove_suffix(suffix.size());
  return std::string(path);
}

void writeJSON(http::Response& res, int status, const json::Value& v) { json::WriteJSON(res, status, v); }
void writeJSON(http::Response& res, int status, const json::Record& v) { json::WriteJSON(res, status, v); }
void writeError(http::Response& res, int status, std::string_view message) {
  json::WriteError(res, status, message);
}

bool mayChange(const model::Account& account, std::string_view ns) {
  return account.Role == kAdminRole || account.Namespace == ns;
}

std::shared_ptr<const model::Account> requireOwner(const http::Request& req, std::string_view ns) {
  auto account = AccountFromContext(req);
  if (!account || !mayChange(*account, ns)) return nullptr;
  return account;
}

Result<bool> checkDashboardLimit(db::AdminDB& admin, const model::Account& account) {
  int64_t limit = limits(account).Dashboards;
  if (limit < 0) return false;
  auto reserved = admin.ReserveDashboardSlot(account.Namespace, limit);
  if (!reserved) return Fail(reserved.error());
  if (*reserved) return true;
  auto stored = admin.GetAccountByNamespace(account.Namespace);
  if (!stored) return Fail(stored.error());
  return Fail("dashboard limit reached (" + std::to_string(stored->DashboardCount) + "/" + std::to_string(limit) + ")");
}

Status checkCardLimit(db::NamespaceDB& ndb, int64_t dashboardID, const model::Account& account) {
  int64_t limit = limits(account).CardsPerDashboard;
  if (limit < 0) return {};
  auto count = ndb.CountDashboardCards(dashboardID);
  if (!count) return Fail(count.error());
  if (*count >= limit) return Fail(cardLimitMessage(*count, limit));
  return {};
}

APIHandler::APIHandler(std::shared_ptr<db::AdminDB> adminDB, std::shared_ptr<cache::FilesystemCache> cache,
                       std::string dataDir)
    : adminDB_(std::move(adminDB)), cache_(std::move(cache)), dataDir_(std::move(dataDir)) {}

Result<db::NamespaceDB> APIHandler::getNamespaceDB(std::string_view ns) const {
  if (auto known = adminDB_->NamespaceExists(ns); !known) return Fail(known.error());
  return db::NewNamespaceDB(dataDir_, ns);
}

bool APIHandler::placeWithinLimit(db::NamespaceDB& ndb, int64_t dashboardID, int64_t cardID,
                                  std::optional<int64_t> position, std::string_view size,
                                  const model::Account& owner, http::Response& res) const {
  int64_t limit = limits(owner).CardsPerDashboard;
  auto placed = ndb.AttachCardWithLimit(dashboardID, cardID, position, size, limit);
  if (!placed) {
    writeError(res, 500, placed.error().message());
    return false;
  }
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

std::optional<APIHandler::Item> APIHandler::itemPath(const http::Request& req, http::Response& res,
                                                     bool owned) const {
  auto parsed = parseNamespaceAndID(req.path, "/api/", 2);
  if (!parsed) {
    writeError(res, 400, "invalid path");
    return std::nullopt;
  }
  Item item{std::move(parsed->first), parsed->second, nullptr};
  if (owned) {
    item.owner = requireOwner(req, item.ns);
    if (!item.owner) {
      writeError(res, 403, "not your namespace");
      return std::nullopt;
    }
  }
  return item;
}

}  // namespace quorvin::handler
