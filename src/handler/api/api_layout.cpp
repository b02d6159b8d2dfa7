// Dashboard layout endpoints: the placements of cards on one dashboard.
#include "handler/api/api.h"

#include <nlohmann/json.hpp>
#include "model/list_json.h"
#include "model/requests.h"

namespace quorvin::handler {

namespace {

json::Value flag(std::string_view name) {
  json::Value v = json::Value::object();
  v[std::string(name)] = true;
  return v;
}

}  // namespace

void APIHandler::ListDashboardCards(const APICall& call, http::Response& res) const {
  auto at = openItem(call, res, false);
  if (!at) return;
  auto list = at->ndb.GetDashboardCards(at->id);
  if (!list) return writeError(res, list.error());
  writeJSON(res, 200, model::ListToJSON(*list));
}

void APIHandler::AttachCard(const APICall& call, http::Response& res) const {
  auto at = openItem(call, res, true, CardID::kPlacement);
  if (!at) return;
  auto body = model::AttachCardRequest::FromBody(call.req.body);
  if (!body) return writeError(res, 400, "invalid JSON");
  if (body->Size.empty()) body->Size = "1x1";
  if (auto s = checkCardLimit(at->ndb, at->id, *at->owner); !s) return writeError(res, 403, s.error().message());
  // The count is taken again inside the insert's transaction, so two
  // concurrent placements cannot both take the last slot.
  if (!placeWithinLimit(at->ndb, at->id, at->cardID, body->Position, body->Size, *at->owner, res)) return;
  writeJSON(res, 201, flag("attached"));
}

void APIHandler::MoveCard(const APICall& call, http::Response& res) const {
  auto at = openItem(call, res, true, CardID::kPlacement);
  if (!at) return;
  auto body = model::MoveCardRequest::FromBody(call.req.body);
  if (!body) return writeError(res, 400, "invalid JSON");
  if (auto s = at->ndb.UpdateDashboardCard(at->id, at->cardID, body->Position, body->Size); !s)
    return writeError(res, s.error());
  writeJSON(res, 200, flag("updated"));
}

void APIHandler::DetachCard(const APICall& call, http::Response& res) const {
  auto at = openItem(call, res, true, CardID::kPlacement);
  if (!at) return;
  if (auto s = at->ndb.DetachCard(at->id, at->cardID); !s) return writeError(res, s.error());
  writeJSON(res, 204, json::Value());
}

void APIHandler::ReorderCards(const APICall& call, http::Response& res) const {
  auto at = openItem(call, res, true);
  if (!at) return;
  auto body = model::ReorderCardsRequest::FromBody(call.req.body);
  if (!body) return writeError(res, 400, "invalid JSON");
  if (!body->Cards || body->Cards->empty()) return writeError(res, 400, "cards array is required");
  if (auto s = at->ndb.ReorderDashboardCards(at->id, *body->Cards); !s) return writeError(res, s.error());
  writeJSON(res, 200, flag("updated"));
}

}  // namespace quorvin::handler
