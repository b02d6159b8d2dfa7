#include "app/api_dispatch.h"

#include <string_view>
#include <vector>

#include "handler/api/account.h"
#include "handler/api/middleware.h"
#include "platform/json/respond.h"

namespace quorvin::app {

namespace {

using handler::APIHandler;
using Segments = std::vector<std::string_view>;
using Method = void (APIHandler::*)(http::Request&, http::Response&) const;

// The dispatchers' own answers; the same bytes as the API's writeJSON.
void writeJSON(http::Response& res, int status, const json::Value& v) { json::WriteJSON(res, status, v); }
void invalidPath(http::Response& res) { writeJSON(res, 400, json::Value{{"error", "invalid path"}}); }
void invalidPathAnswer(http::Request&, http::Response& res) { invalidPath(res); }
void notAllowed(http::Response& res) { writeJSON(res, 405, json::Value{{"error", "method not allowed"}}); }

// Turns a method of the API handler into a request handler.
http::Handler bind(const std::shared_ptr<APIHandler>& api, Method m) {
  return [api, m](http::Request& req, http::Response& res) { ((*api).*m)(req, res); };
}

// The operations of the API handler, each read or behind the key check.
struct Ops {
  std::shared_ptr<APIHandler> api;
  std::shared_ptr<db::AdminDB> admin;
  std::shared_ptr<const AdminGate> gate;

  // Reads need no key: the namespace is their credential. The reserved
  // namespace's is well known, so its reads ask for an administrator.
  http::Handler Read(Method m) const { return Read(bind(api, m)); }
  http::Handler Read(http::Handler h) const {
    return GuardAdminNamespace(gate, "/api/", WriteAdminForbiddenJSON, std::move(h));
  }
  // AuthBridge: the operation behind the key check.
  http::Handler Auth(http::Handler h) const { return handler::APIKeyMiddleware(admin, std::move(h)); }
  http::Handler Auth(Method m) const { return Auth(bind(api, m)); }
};

// A dispatcher: accepts(segments) tests the path, then route(method)
// names the operation, or null for 405.
template <typename Accepts, typename Route>
http::Handler dispatcher(Accepts accepts, Route route) {
  return [accepts, route](http::Request& req, http::Response& res) {
    Segments segs = handler::apiSegments(req.path);
    if (!accepts(segs)) return invalidPath(res);
    const http::Handler* op = route(segs, req.method);
    if (op == nullptr) return notAllowed(res);
    (*op)(req, res);
  };
}

// One operation of a path shape: its method, the documented path template
// it serves (as in the API description) and the handler.
struct Row {
  std::string_view method;
  std::string_view path;
  http::Handler op;
};

// A table of method -> operation for one path shape.
struct MethodTable {
  std::vector<Row> rows;
  // Answers every other method when set (else 405).
  http::Handler fallback = nullptr;
  const http::Handler* Find(std::string_view method) const {
    for (const auto& r : rows)
      if (r.method == method) return &r.op;
    return fallback ? &fallback : nullptr;
  }
  // Adds (path, method) of every row to the route list.
  void ListInto(std::vector<APIRoute>& out) const {
    for (const auto& r : rows) out.push_back({std::string(r.path), std::string(r.method)});
  }
};

bool always(const Segments&) { return true; }

// The route of a path shape with one table of methods.
auto byMethod(MethodTable table, std::vector<APIRoute>& routes) {
  table.ListInto(routes);
  auto t = std::make_shared<const MethodTable>(std::move(table));
  return [t](const Segments&, std::string_view m) { return t->Find(m); };
}

constexpr std::string_view kDashboards = "/api/{namespace}/dashboards";
constexpr std::string_view kDashboard = "/api/{namespace}/dashboards/{id}";
constexpr std::string_view kCards = "/api/{namespace}/cards";
constexpr std::string_view kCard = "/api/{namespace}/cards/{id}";
constexpr std::string_view kPlacements = "/api/{namespace}/dashboards/{id}/cards";
constexpr std::string_view kPlacement = "/api/{namespace}/dashboards/{id}/cards/{cardid}";

}  // namespace

APIDispatchers NewAPIDispatchers(std::shared_ptr<APIHandler> api, std::shared_ptr<db::AdminDB> admin,
                                 std::shared_ptr<const AdminGate> gate, http::Handler events) {
  Ops ops{api, admin, std::move(gate)};
  APIDispatchers d;
  auto& routes = d.Routes;

  auto collection = [](std::string_view word) {
    return [word](const Segments& s) { return s.size() >= 2 && s[1] == word; };
  };

  MethodTable dashboards{{{"GET", kDashboards, ops.Read(&APIHandler::ListDashboards)},
                          {"POST", kDashboards, ops.Auth(&APIHandler::CreateDashboard)}}};
  d.Dashboards = dispatcher(collection("dashboards"), byMethod(std::move(dashboards), routes));

  auto item = std::make_shared<const MethodTable>(MethodTable{{{"GET", kDashboard, ops.Read(&APIHandler::GetDashboard)},
                    {"PUT", kDashboard, ops.Auth(&APIHandler::UpdateDashboard)},
                    {"DELETE", kDashboard, ops.Auth(&APIHandler::DeleteDashboard)}}});
  MethodTable duplicate{{{"POST", "/api/{namespace}/dashboards/{id}/duplicate", ops.Auth(&APIHandler::DuplicateDashboard)}}};
  // One table serves both placement shapes; the operation judges whether
  // the card id segment is there.
  MethodTable placements{{{"GET", kPlacements, ops.Read(&APIHandler::ListDashboardCards)},
                          {"PUT", kPlacement, ops.Auth(&APIHandler::MoveCard)},
                          {"POST", kPlacement, ops.Auth(&APIHandler::AttachCard)},
                          {"DELETE", kPlacement, ops.Auth(&APIHandler::DetachCard)}}};
  MethodTable reorder{{{"PUT", "/api/{namespace}/dashboards/{id}/reorder", ops.Auth(&APIHandler::ReorderCards)}}};
  MethodTable share{{{"POST", "/api/{namespace}/dashboards/{id}/public", ops.Auth(&APIHandler::ShareDashboard)},
                     {"DELETE", "/api/{namespace}/dashboards/{id}/public", ops.Auth(&APIHandler::UnshareDashboard)}}};
  // /dashboards/import is an item path whose id never parses: POST imports,
  // every other method keeps the item path's answer.
  MethodTable import{{{"POST", "/api/{namespace}/dashboards/import", ops.Auth(&APIHandler::ImportDashboard)}},
                     [item](http::Request& req, http::Response& res) {
                       if (const http::Handler* op = item->Find(req.method)) return (*op)(req, res);
                       notAllowed(res);
                     }};
  // /dashboards/{id}/export answers only GET; other methods keep the
  // answer of a path nothing serves.
  MethodTable exportDoc{{{"GET", "/api/{namespace}/dashboards/{id}/export", ops.Read(&APIHandler::ExportDashboard)}},
                        invalidPathAnswer};
  for (const MethodTable* t :
       std::initializer_list<const MethodTable*>{item.get(), &duplicate, &placements, &reorder, &share, &import,
                                                 &exportDoc})
    t->ListInto(routes);
  // Which table serves a path under /dashboards/, or null when none does.
  struct ItemTables {
    std::shared_ptr<const MethodTable> item;
    MethodTable duplicate, placements, reorder, share, import, exportDoc;
    const MethodTable* For(const Segments& s) const {
      if (s.size() == 3 && s[2] == "import") return &import;
      if (s.size() == 3) return item.get();
      if (s.size() == 4 && s[3] == "export") return &exportDoc;
      if (s.size() == 4 && s[3] == "duplicate") return &duplicate;
      if ((s.size() == 4 || s.size() == 5) && s[3] == "cards") return &placements;
      if (s.size() == 4 && s[3] == "reorder") return &reorder;
      if (s.size() == 4 && s[3] == "public") return &share;
      return nullptr;
    }
  };
  auto tables = std::make_shared<const ItemTables>(
      ItemTables{item, std::move(duplicate), std::move(placements), std::move(reorder), std::move(share),
                 std::move(import), std::move(exportDoc)});
  d.DashboardItems = dispatcher([tables](const Segments& s) { return s.size() >= 3 && tables->For(s) != nullptr; },
                                [tables](const Segments& s, std::string_view m) { return tables->For(s)->Find(m); });

  MethodTable cardTypes{{{"GET", "/api/{namespace}/card-types", ops.Read(&APIHandler::ListCardTypes)}}};
  d.CardTypes = dispatcher(always, byMethod(std::move(cardTypes), routes));

  MethodTable cards{{{"GET", kCards, ops.Read(&APIHandler::ListCards)},
                     {"POST", kCards, ops.Auth(&APIHandler::CreateCard)}}};
  d.Cards = dispatcher(collection("cards"), byMethod(std::move(cards), routes));

  MethodTable cardItems{{{"GET", kCard, ops.Read(&APIHandler::GetCard)},
                         {"PUT", kCard, ops.Auth(&APIHandler::UpdateCard)},
                         {"PATCH", kCard, ops.Auth(&APIHandler::PatchCard)},
                         {"DELETE", kCard, ops.Auth(&APIHandler::DeleteCard)}}};
  d.CardItems = dispatcher([](const Segments& s) { return s.size() >= 3; }, byMethod(std::move(cardItems), routes));

  // Feeding cards: many updates at once, a card's value history, the
  // namespace's stale cards.
  MethodTable batch{{{"POST", "/api/{namespace}/batch", ops.Auth(&APIHandler::BatchUpdateCards)}}};
  d.Batch = dispatcher(collection("batch"), byMethod(std::move(batch), routes));
  MethodTable history{{{"GET", "/api/{namespace}/history/{id}", ops.Read(&APIHandler::CardHistory)}}};
  d.HistoryItems = dispatcher([](const Segments& s) { return s.size() == 3; }, byMethod(std::move(history), routes));
  MethodTable stale{{{"GET", "/api/{namespace}/stale-cards", ops.Read(&APIHandler::ListStaleCards)}}};
  d.StaleCards = dispatcher(collection("stale-cards"), byMethod(std::move(stale), routes));

  // The key check lets this read through; the operation looks the key up.
  MethodTable tokens{{{"GET", "/api/{namespace}/public-tokens", ops.Auth(&APIHandler::ListPublicTokens)}}};
  d.PublicTokens = dispatcher(always, byMethod(std::move(tokens), routes));
  // One share link: /api/{ns}/public-tokens/{token}, revoked on its own.
  MethodTable tokenItem{{{"DELETE", "/api/{namespace}/public-tokens/{token}", ops.Auth(&APIHandler::RevokePublicToken)}}};
  d.PublicTokenItems = dispatcher([](const Segments& s) { return s.size() == 3 && !s[2].empty(); },
                                  byMethod(std::move(tokenItem), routes));

  MethodTable session{{{"POST", "/api/{namespace}/session", handler::SetAPIKeyCookie(admin)}}};
  d.Session = dispatcher(always, byMethod(std::move(session), routes));

  MethodTable account{{{"GET", "/api/{namespace}/account", ops.Auth(handler::AccountInfo(admin))}}};
  d.Account = dispatcher(collection("account"), byMethod(std::move(account), routes));

  MethodTable regenerate{
      {{"POST", "/api/{namespace}/account/regenerate-api-key", ops.Auth(handler::RegenerateAPIKey(admin))}}};
  d.RegenerateKey =
      dispatcher([](const Segments& s) { return s.size() >= 3 && s[1] == "account" && s[2] == "regenerate-api-key"; },
                 byMethod(std::move(regenerate), routes));

  MethodTable role{{{"PUT", "/api/{namespace}/account/role", ops.Auth(&APIHandler::UpdateAccountRole)}}};
  d.AccountRole = dispatcher([](const Segments& s) { return s.size() >= 3 && s[1] == "account" && s[2] == "role"; },
                             byMethod(std::move(role), routes));

  MethodTable eventStream{{{"GET", "/api/{namespace}/events", ops.Read(std::move(events))}}};
  d.Events = dispatcher(collection("events"), byMethod(std::move(eventStream), routes));
  return d;
}

}  // namespace quorvin::app
