#include "app/api_dispatch.h"

#include <string_view>
#include <vector>

#include "handler/account.h"
#include "handler/middleware.h"
#include "platform/json/respond.h"

namespace quorvin::app {

namespace {

using handler::APIHandler;
using Segments = std::vector<std::string_view>;
using Method = void (APIHandler::*)(http::Request&, http::Response&) const;

// The dispatchers' own answers; the same bytes as the API's writeJSON.
void writeJSON(http::Response& res, int status, const json::Value& v) { json::WriteJSON(res, status, v); }
void invalidPath(http::Response& res) { writeJSON(res, 400, json::Value{{"error", "invalid path"}}); }
void notAllowed(http::Response& res) { writeJSON(res, 405, json::Value{{"error", "method not allowed"}}); }

// Turns a method of the API handler into a request handler.
http::Handler bind(const std::shared_ptr<APIHandler>& api, Method m) {
  return [api, m](http::Request& req, http::Response& res) { ((*api).*m)(req, res); };
}

// The operations of the API handler, each read or behind the key check.
struct Ops {
  std::shared_ptr<APIHandler> api;
  std::shared_ptr<db::AdminDB> admin;

  http::Handler Read(Method m) const { return bind(api, m); }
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

// A table of method -> operation for one path shape.
struct MethodTable {
  std::vector<std::pair<std::string_view, http::Handler>> rows;
  const http::Handler* Find(std::string_view method) const {
    for (const auto& [m, h] : rows)
      if (m == method) return &h;
    return nullptr;
  }
};

bool always(const Segments&) { return true; }

// The route of a path shape with one table of methods.
auto byMethod(MethodTable table) {
  auto t = std::make_shared<const MethodTable>(std::move(table));
  return [t](const Segments&, std::string_view m) { return t->Find(m); };
}

}  // namespace

APIDispatchers NewAPIDispatchers(std::shared_ptr<APIHandler> api, std::shared_ptr<db::AdminDB> admin) {
  Ops ops{api, admin};
  APIDispatchers d;

  auto collection = [](std::string_view word) {
    return [word](const Segments& s) { return s.size() >= 2 && s[1] == word; };
  };

  MethodTable dashboards{{{"GET", ops.Read(&APIHandler::ListDashboards)},
                          {"POST", ops.Auth(&APIHandler::CreateDashboard)}}};
  d.Dashboards = dispatcher(collection("dashboards"), byMethod(std::move(dashboards)));

  MethodTable item{{{"GET", ops.Read(&APIHandler::GetDashboard)},
                    {"PUT", ops.Auth(&APIHandler::UpdateDashboard)},
                    {"DELETE", ops.Auth(&APIHandler::DeleteDashboard)}}};
  MethodTable duplicate{{{"POST", ops.Auth(&APIHandler::DuplicateDashboard)}}};
  MethodTable placements{{{"GET", ops.Read(&APIHandler::ListDashboardCards)},
                          {"PUT", ops.Auth(&APIHandler::MoveCard)},
                          {"POST", ops.Auth(&APIHandler::AttachCard)},
                          {"DELETE", ops.Auth(&APIHandler::DetachCard)}}};
  MethodTable reorder{{{"PUT", ops.Auth(&APIHandler::ReorderCards)}}};
  MethodTable share{{{"POST", ops.Auth(&APIHandler::ShareDashboard)},
                     {"DELETE", ops.Auth(&APIHandler::UnshareDashboard)}}};
  // Which table serves a path under /dashboards/, or null when none does.
  struct ItemTables {
    MethodTable item, duplicate, placements, reorder, share;
    const MethodTable* For(const Segments& s) const {
      if (s.size() == 3) return &item;
      if (s.size() == 4 && s[3] == "duplicate") return &duplicate;
      if ((s.size() == 4 || s.size() == 5) && s[3] == "cards") return &placements;
      if (s.size() == 4 && s[3] == "reorder") return &reorder;
      if (s.size() == 4 && s[3] == "public") return &share;
      return nullptr;
    }
  };
  auto tables = std::make_shared<const ItemTables>(
      ItemTables{std::move(item), std::move(duplicate), std::move(placements), std::move(reorder), std::move(share)});
  d.DashboardItems = dispatcher([tables](const Segments& s) { return s.size() >= 3 && tables->For(s) != nullptr; },
                                [tables](const Segments& s, std::string_view m) { return tables->For(s)->Find(m); });

  MethodTable cardTypes{{{"GET", ops.Read(&APIHandler::ListCardTypes)}}};
  d.CardTypes = dispatcher(always, byMethod(std::move(cardTypes)));

  MethodTable cards{{{"GET", ops.Read(&APIHandler::ListCards)}, {"POST", ops.Auth(&APIHandler::CreateCard)}}};
  d.Cards = dispatcher(collection("cards"), byMethod(std::move(cards)));

  MethodTable cardItems{{{"GET", ops.Read(&APIHandler::GetCard)},
                         {"PUT", ops.Auth(&APIHandler::UpdateCard)},
                         {"DELETE", ops.Auth(&APIHandler::DeleteCard)}}};
  d.CardItems = dispatcher([](const Segments& s) { return s.size() >= 3; }, byMethod(std::move(cardItems)));

  // The key check lets this read through; the operation looks the key up.
  MethodTable tokens{{{"GET", ops.Auth(&APIHandler::ListPublicTokens)}}};
  d.PublicTokens = dispatcher(always, byMethod(std::move(tokens)));
  // One share link: /api/{ns}/public-tokens/{token}, revoked on its own.
  MethodTable tokenItem{{{"DELETE", ops.Auth(&APIHandler::RevokePublicToken)}}};
  d.PublicTokenItems = dispatcher([](const Segments& s) { return s.size() == 3 && !s[2].empty(); },
                                  byMethod(std::move(tokenItem)));

  MethodTable session{{{"POST", handler::SetAPIKeyCookie(admin)}}};
  d.Session = dispatcher(always, byMethod(std::move(session)));

  MethodTable account{{{"GET", ops.Auth(handler::AccountInfo(admin))}}};
  d.Account = dispatcher(collection("account"), byMethod(std::move(account)));

  MethodTable regenerate{{{"POST", ops.Auth(handler::RegenerateAPIKey(admin))}}};
  d.RegenerateKey =
      dispatcher([](const Segments& s) { return s.size() >= 3 && s[1] == "account" && s[2] == "regenerate-api-key"; },
                 byMethod(std::move(regenerate)));

  MethodTable role{{{"PUT", ops.Auth(&APIHandler::UpdateAccountRole)}}};
  d.AccountRole = dispatcher([](const Segments& s) { return s.size() >= 3 && s[1] == "account" && s[2] == "role"; },
                             byMethod(std::move(role)));
  return d;
}

}  // namespace quorvin::app
