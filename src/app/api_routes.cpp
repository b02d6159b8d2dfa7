/*
 * Builds the API route table and serves requests through it. Serve splits the path into segments,
 * and choose picks the row under the router pattern by shape first and method second. call then
 * applies that row's key rule before running its operation, which the table's lambdas bind to the
 * handler or the administration database. ServeQuick takes the same choice but answers only kRead
 * rows that have a quick form, and it always declines the reserved namespace. Row order matters,
 * because the first row whose shape and method both match wins.
 */
#include "app/api_routes.h"

#include <algorithm>
#include <utility>

#include "handler/api/account.h"
#include "handler/api/api_key.h"
#include "platform/http/json_answer.h"

namespace quorvin::app {

namespace {

using handler::APICall;
using handler::APIHandler;
using Segments = std::vector<std::string_view>;

// The shapes of the table's paths (segments after "/api/").
bool anyPath(const Segments&) { return true; }
// Needs at least two segments with segment 1 equal to word, so a longer path such as
// {"team","dashboards","x"} also passes.
bool collection(const Segments& s, std::string_view word) { return s.size() >= 2 && s[1] == word; }
bool dashboards(const Segments& s) { return collection(s, "dashboards"); }
bool cards(const Segments& s) { return collection(s, "cards"); }
bool account(const Segments& s) { return collection(s, "account"); }
bool eventsPath(const Segments& s) { return collection(s, "events"); }
bool batch(const Segments& s) { return collection(s, "batch"); }
bool staleCards(const Segments& s) { return collection(s, "stale-cards"); }
// Needs at least three segments, for example {"team","account","role"}.
bool accountSub(const Segments& s, std::string_view word) { return s.size() >= 3 && s[1] == "account" && s[2] == word; }
bool accountRole(const Segments& s) { return accountSub(s, "role"); }
bool regenerateKey(const Segments& s) { return accountSub(s, "regenerate-api-key"); }
// Exactly three segments, such as {"team","dashboards","42"}. "import" in that place also passes,
// so a POST there reaches the import row and a GET reaches the item row.
bool item(const Segments& s) { return s.size() == 3; }
bool import(const Segments& s) { return s.size() == 3 && s[2] == "import"; }
// Exactly four segments with the last equal to word, such as
// {"team","dashboards","42","duplicate"}.
bool dashboardSub(const Segments& s, std::string_view word) { return s.size() == 4 && s[3] == word; }
bool duplicate(const Segments& s) { return dashboardSub(s, "duplicate"); }
bool reorder(const Segments& s) { return dashboardSub(s, "reorder"); }
bool share(const Segments& s) { return dashboardSub(s, "public"); }
bool exportDoc(const Segments& s) { return dashboardSub(s, "export"); }
// A placement path, with or without its card id segment: the operation
// judges whether the card id is there.
bool placements(const Segments& s) { return (s.size() == 4 || s.size() == 5) && s[3] == "cards"; }
// A card item path; any longer path under it reaches the same operations.
bool cardItem(const Segments& s) { return s.size() >= 3; }
// A token segment that is empty fails this shape. It is the only row under its pattern, so that
// path is answered 400.
bool tokenItem(const Segments& s) { return s.size() == 3 && !s[2].empty(); }

// The router patterns.
constexpr std::string_view kPDashboards = "/api/{namespace}/dashboards";
// The subtree patterns end in "/", and namespaceOf relies on that to take the namespace from
// segment 0.
constexpr std::string_view kPDashboardItems = "/api/{namespace}/dashboards/";
constexpr std::string_view kPCardTypes = "/api/{namespace}/card-types";
constexpr std::string_view kPCards = "/api/{namespace}/cards";
constexpr std::string_view kPCardItems = "/api/{namespace}/cards/";
constexpr std::string_view kPTokens = "/api/{namespace}/public-tokens";
constexpr std::string_view kPTokenItems = "/api/{namespace}/public-tokens/";
constexpr std::string_view kPSession = "/api/{namespace}/session";
constexpr std::string_view kPAccount = "/api/{namespace}/account";
constexpr std::string_view kPRegenerate = "/api/{namespace}/account/regenerate-api-key";
constexpr std::string_view kPRole = "/api/{namespace}/account/role";
constexpr std::string_view kPEvents = "/api/{namespace}/events";
constexpr std::string_view kPBatch = "/api/{namespace}/batch";
constexpr std::string_view kPHistoryItems = "/api/{namespace}/history/";
constexpr std::string_view kPStaleCards = "/api/{namespace}/stale-cards";

// Several rows share these templates, each with a different method, so DocumentedForTest lists one
// line per method on the same path.
constexpr std::string_view kDashboard = "/api/{namespace}/dashboards/{id}";
constexpr std::string_view kCard = "/api/{namespace}/cards/{id}";
constexpr std::string_view kPlacement = "/api/{namespace}/dashboards/{id}/cards/{cardid}";
constexpr std::string_view kShare = "/api/{namespace}/dashboards/{id}/public";

// Written when no row's shape takes the path under its pattern.
void invalidPath(http::Response& res) { http::WriteError(res, 400, "invalid path"); }
// Written when a shape takes the path but no row of that shape has the method and no "*" row does
// either.
void notAllowed(http::Response& res) { http::WriteError(res, 405, "method not allowed"); }

// The namespace a path names under its pattern: segment 0 below a subtree
// pattern; for an exact pattern everything between "/api/" and the
// pattern's fixed tail (the namespace segment may hold an encoded "/").
std::string namespaceOf(std::string_view pattern, std::string_view path, const Segments& segs) {
  // Only reached after a row's shape accepted the path, and every subtree shape needs at least
  // three segments, so segs[0] exists.
  if (pattern.ends_with('/')) return std::string(segs[0]);
  // The fixed tail follows the first "}". For "/api/{namespace}/dashboards" the tail is
  // "/dashboards", so "/api/team/dashboards" yields "team".
  std::string_view tail = pattern.substr(pattern.find('}') + 1);
  if (path.starts_with("/api/")) path.remove_prefix(5);
  if (path.ends_with(tail)) path.remove_suffix(tail.size());
  return std::string(path);
}

}  // namespace

// The lambdas only hold copies of api, admin and events and dereference them when a route is
// served. This lets Patterns and DocumentedForTest work on a table built from null arguments.
std::shared_ptr<const APIRouteTable> NewAPIRouteTable(std::shared_ptr<APIHandler> api,
                                                      std::shared_ptr<db::AdminDB> admin,
                                                      std::shared_ptr<const AdminGate> gate, http::Handler events) {
  using M = void (APIHandler::*)(const APICall&, http::Response&) const;
  // Turns an APIHandler member function into an APIOperation. The lambda keeps the handler alive
  // for as long as the table lives.
  auto op = [api](M m) -> APIOperation {
    return [api, m](const APICall& c, http::Response& r) { ((*api).*m)(c, r); };
  };
  using A = void (*)(db::AdminDB&, const APICall&, http::Response&);
  using Q = bool (APIHandler::*)(const std::string&, http::Response&) const;
  // Same as op, but for quick forms, which take the namespace and report through their bool
  // whether they answered.
  auto quick = [api](Q m) -> APIQuickOperation {
    return [api, m](const std::string& ns, http::Response& r) { return ((*api).*m)(ns, r); };
  };
  // Account operations are free functions that work on the administration database rather than on
  // the API handler.
  auto acct = [admin](A f) -> APIOperation { return [admin, f](const APICall& c, http::Response& r) { f(*admin, c, r); }; };
  // Answers 400 whatever the method, as if no row's shape took the path.
  APIOperation refuse = [](const APICall&, http::Response& r) { invalidPath(r); };
  APIOperation stream = [events](const APICall& c, http::Response& r) { events(c.req, r); };
  using enum KeyRule;

  // Take PUT on {"team","dashboards","42","export"}. The GET export row shapes the path but does
  // not match PUT, so choose's second loop picks the "*" row and the answer is 400 rather than
  // 405.
  std::vector<APIRoute> rows = {
      {"GET", "/api/{namespace}/dashboards", kPDashboards, dashboards, kRead, op(&APIHandler::ListDashboards),
       quick(&APIHandler::ListDashboardsQuick)},
      {"POST", "/api/{namespace}/dashboards", kPDashboards, dashboards, kRequired, op(&APIHandler::CreateDashboard)},
      // /dashboards/import is also an item path: its other methods are the item's.
      {"POST", "/api/{namespace}/dashboards/import", kPDashboardItems, import, kRequired, op(&APIHandler::ImportDashboard)},
      {"GET", kDashboard, kPDashboardItems, item, kRead, op(&APIHandler::GetDashboard)},
      {"PUT", kDashboard, kPDashboardItems, item, kRequired, op(&APIHandler::UpdateDashboard)},
      {"DELETE", kDashboard, kPDashboardItems, item, kRequired, op(&APIHandler::DeleteDashboard)},
      {"POST", "/api/{namespace}/dashboards/{id}/duplicate", kPDashboardItems, duplicate, kRequired, op(&APIHandler::DuplicateDashboard)},
      {"GET", "/api/{namespace}/dashboards/{id}/export", kPDashboardItems, exportDoc, kRead, op(&APIHandler::ExportDashboard)},
      // Other methods on the export path keep the answer of a path nothing serves.
      {"*", "", kPDashboardItems, exportDoc, kNone, refuse},
      {"GET", "/api/{namespace}/dashboards/{id}/cards", kPDashboardItems, placements, kRead, op(&APIHandler::ListDashboardCards)},
      {"PUT", kPlacement, kPDashboardItems, placements, kRequired, op(&APIHandler::MoveCard)},
      {"POST", kPlacement, kPDashboardItems, placements, kRequired, op(&APIHandler::AttachCard)},
      {"DELETE", kPlacement, kPDashboardItems, placements, kRequired, op(&APIHandler::DetachCard)},
      {"PUT", "/api/{namespace}/dashboards/{id}/reorder", kPDashboardItems, reorder, kRequired, op(&APIHandler::ReorderCards)},
      {"POST", kShare, kPDashboardItems, share, kRequired, op(&APIHandler::ShareDashboard)},
      {"DELETE", kShare, kPDashboardItems, share, kRequired, op(&APIHandler::UnshareDashboard)},
      {"GET", "/api/{namespace}/card-types", kPCardTypes, anyPath, kRead, op(&APIHandler::ListCardTypes)},
      {"GET", "/api/{namespace}/cards", kPCards, cards, kRead, op(&APIHandler::ListCards)},
      {"POST", "/api/{namespace}/cards", kPCards, cards, kRequired, op(&APIHandler::CreateCard)},
      {"GET", kCard, kPCardItems, cardItem, kRead, op(&APIHandler::GetCard)},
      {"PUT", kCard, kPCardItems, cardItem, kRequired, op(&APIHandler::UpdateCard)},
      {"PATCH", kCard, kPCardItems, cardItem, kRequired, op(&APIHandler::PatchCard)},
      {"DELETE", kCard, kPCardItems, cardItem, kRequired, op(&APIHandler::DeleteCard)},
      {"POST", "/api/{namespace}/batch", kPBatch, batch, kRequired, op(&APIHandler::BatchUpdateCards)},
      {"GET", "/api/{namespace}/history/{id}", kPHistoryItems, item, kRead, op(&APIHandler::CardHistory)},
      {"GET", "/api/{namespace}/stale-cards", kPStaleCards, staleCards, kRead, op(&APIHandler::ListStaleCards)},
      {"GET", "/api/{namespace}/public-tokens", kPTokens, anyPath, kLookup, op(&APIHandler::ListPublicTokens)},
      {"DELETE", "/api/{namespace}/public-tokens/{token}", kPTokenItems, tokenItem, kRequired, op(&APIHandler::RevokePublicToken)},
      {"POST", "/api/{namespace}/session", kPSession, anyPath, kNone, acct(&handler::SetAPIKeyCookie)},
      {"GET", "/api/{namespace}/account", kPAccount, account, kHeaderLookup, acct(&handler::AccountInfo)},
      {"POST", "/api/{namespace}/account/regenerate-api-key", kPRegenerate, regenerateKey, kRequired, acct(&handler::RegenerateAPIKey)},
      {"PUT", "/api/{namespace}/account/role", kPRole, accountRole, kRequired, op(&APIHandler::UpdateAccountRole)},
      {"GET", "/api/{namespace}/events", kPEvents, eventsPath, kRead, stream},
  };
  // The table owns admin and gate, while api and events live only inside the rows' lambdas.
  return std::make_shared<const APIRouteTable>(std::move(rows), std::move(admin), std::move(gate));
}

// The linear search keeps the first occurrence, so the patterns come out in row order.
std::vector<std::string> APIRouteTable::Patterns() const {
  std::vector<std::string> out;
  for (const auto& r : routes_)
    if (std::find(out.begin(), out.end(), r.pattern) == out.end()) out.emplace_back(r.pattern);
  return out;
}

// Rows of method "*" are left out because they are catch-alls and not documented operations.
std::vector<std::string> APIRouteTable::DocumentedForTest() const {
  std::vector<std::string> out;
  for (const auto& r : routes_)
    if (r.method != "*") out.push_back(std::string(r.method) + " " + std::string(r.path));
  return out;
}

APIRouteTable::Choice APIRouteTable::choose(std::string_view pattern, const Segments& segments,
                                            std::string_view method) const {
  Choice c;
  for (const auto& r : routes_) {
    if (r.pattern != pattern || !r.shape(segments)) continue;
    // Holds the first row under the pattern whose shape takes the path, whatever its method. Serve
    // uses it to choose between 400 and 405.
    if (c.shaped == nullptr) c.shaped = &r;
    if (r.method == method) {
      c.chosen = &r;
      return c;
    }
  }
  // This runs only when no row has the request's method. If several "*" rows match, the last one
  // wins.
  for (const auto& r : routes_)
    if (r.pattern == pattern && r.method == "*" && r.shape(segments)) c.chosen = &r;
  return c;
}

void APIRouteTable::Serve(std::string_view pattern, http::Request& req, http::Response& res) const {
  // The namespace stays empty until a row is chosen, so neither a 400 nor a 405 answer ever parses
  // it.
  APICall c = APICall::For(req, "");
  Choice row = choose(pattern, c.segments, req.method);
  // The path is checked before the method, so a bad path gets 400 even when its method would be
  // unknown.
  if (row.shaped == nullptr) return invalidPath(res);
  if (row.chosen == nullptr) return notAllowed(res);
  c.ns = namespaceOf(pattern, req.path, c.segments);
  call(*row.chosen, c, res);
}

bool APIRouteTable::HasQuick(std::string_view pattern) const {
  return std::any_of(routes_.begin(), routes_.end(), [&](const APIRoute& r) { return r.pattern == pattern && r.quick; });
}

bool APIRouteTable::ServeQuick(std::string_view pattern, const http::Request& req, http::Response& res) const {
  // The reserved namespace always goes through the administrator gate.
  if (namesAdminNamespace(req.path, "/api/")) return false;
  Segments segments = handler::APISegments(req.path);
  const APIRoute* row = choose(pattern, segments, req.method).chosen;
  // Only kRead rows are answered here, because they read no key and need no database lookup.
  if (row == nullptr || !row->quick || row->key != KeyRule::kRead) return false;
  // The quick form may still decline, and then it returns false and leaves res untouched.
  return row->quick(namespaceOf(pattern, req.path, segments), res);
}

void APIRouteTable::call(const APIRoute& route, APICall& c, http::Response& res) const {
  switch (route.key) {
    case KeyRule::kRead:
      // A read of any other namespace passes with no key at all.
      if (namesAdminNamespace(c.req.path, "/api/") && !gate_->Allows(c.req)) return WriteAdminForbiddenJSON(res);
      break;
    case KeyRule::kRequired: {
      // Looks at the X-API-Key header first and falls back to the key cookie.
      std::string key = handler::RequestAPIKey(c.req);
      if (key.empty()) return http::WriteError(res, 401, "missing X-API-Key header");
      auto found = handler::LookupAPIKey(*admin_, key);
      if (!found) return http::WriteError(res, 401, "invalid API key");
      // The looked-up account is attached so the operation can judge what the caller may do.
      c.account = std::make_shared<const model::Account>(std::move(*found));
      break;
    }
    case KeyRule::kLookup:
    case KeyRule::kHeaderLookup: {
      // kLookup accepts the header or the cookie, while kHeaderLookup accepts only the header.
      std::string key = route.key == KeyRule::kLookup ? handler::RequestAPIKey(c.req)
                                                      : c.req.Header(handler::kAPIKeyHeader);
      // A missing or unknown key does not lead to 401 here. The operation runs with no account
      // attached and decides the answer itself.
      if (key.empty()) break;
      if (auto found = handler::LookupAPIKey(*admin_, key))
        c.account = std::make_shared<const model::Account>(std::move(*found));
      break;
    }
    case KeyRule::kNone:
      break;
  }
  // This is reached only when the key rule did not answer the request first.
  route.op(c, res);
}

}  // namespace quorvin::app
