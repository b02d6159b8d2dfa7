// Dashboard layout endpoints: the placements of cards on one dashboard.
#include "handler/api/api.h"

#include <nlohmann/json.hpp>
#include "model/list_json.h"
#include "model/requests.h"

namespace quorvin::handler {

namespace {

// The card id of a placement path (segment 4 after "/api/"), or writes
// 400 "invalid path" / "invalid card id" and returns nullopt.
std::optional<int64_t> placementCardID(const APICall& call, http::Response& res) {
  // Checked before indexing, because segments[4] on a shorter path would read past the end.
  if (call.segments.size() < 5) {
    writeError(res, 400, "invalid path");
    return std::nullopt;
  }
  // Each failure path writes its own 400 into res, so a nullopt from here means the response is
  // already set.
  auto id = parseID(call.segments[4]);
  if (!id) {
    writeError(res, 400, "invalid card id");
    return std::nullopt;
  }
  return *id;
}

// Builds the one-member answer of the write endpoints; for example, flag("attached") gives
// {"attached": true}.
json::Value flag(std::string_view name) {
  json::Value v = json::Value::object();
  v[std::string(name)] = true;
  return v;
}

}  // namespace

void APIHandler::ListDashboardCards(const APICall& call, http::Response& res) const {
  // Passes false, as ExportDashboard does for its read, while every endpoint here that changes
  // placements passes true.
  auto item = itemPath(call, res, false);
  if (!item) return;
  const auto& [ns, id, owner] = *item;
  auto ndb = getNamespaceDB(ns);
  if (!ndb) return writeError(res, 404, "namespace not found");
  auto list = ndb->GetDashboardCards(id);
  if (!list) return writeError(res, list.error());
  writeJSON(res, 200, model::ListToJSON(*list));
}

void APIHandler::AttachCard(const APICall& call, http::Response& res) const {
  auto item = itemPath(call, res, true);
  if (!item) return;
  const auto& [ns, id, owner] = *item;
  // The card id is parsed only after itemPath succeeded, so a bad dashboard path is reported
  // before a bad card id.
  auto cardID = placementCardID(call, res);
  if (!cardID) return;
  auto ndb = getNamespaceDB(ns);
  if (!ndb) return writeError(res, 404, "namespace not found");
  auto body = model::AttachCardRequest::FromBody(call.req.body);
  if (!body) return writeError(res, 400, "invalid JSON");
  // An omitted or empty size defaults to a single grid cell.
  if (body->Size.empty()) body->Size = "1x1";
  // This is an early refusal: the limit error's message becomes the 403 body before any insert is
  // tried.
  if (auto s = checkCardLimit(*ndb, id, *owner); !s) return writeError(res, 403, s.error().message());
  // The count is taken again inside the insert's transaction, so two
  // concurrent placements cannot both take the last slot.
  if (!placeWithinLimit(*ndb, id, *cardID, body->Position, body->Size, *owner, res)) return;
  // 201 because a new placement was created; when placeWithinLimit returns false it has already
  // written the error into res.
  writeJSON(res, 201, flag("attached"));
}

void APIHandler::MoveCard(const APICall& call, http::Response& res) const {
  auto item = itemPath(call, res, true);
  if (!item) return;
  const auto& [ns, id, owner] = *item;
  auto cardID = placementCardID(call, res);
  if (!cardID) return;
  auto ndb = getNamespaceDB(ns);
  if (!ndb) return writeError(res, 404, "namespace not found");
  // Unlike AttachCard, this sets no default size and checks no limit, because moving or resizing
  // an existing placement adds no card.
  auto body = model::MoveCardRequest::FromBody(call.req.body);
  if (!body) return writeError(res, 400, "invalid JSON");
  if (auto s = ndb->UpdateDashboardCard(id, *cardID, body->Position, body->Size); !s)
    return writeError(res, s.error());
  writeJSON(res, 200, flag("updated"));
}

void APIHandler::DetachCard(const APICall& call, http::Response& res) const {
  auto item = itemPath(call, res, true);
  if (!item) return;
  const auto& [ns, id, owner] = *item;
  auto cardID = placementCardID(call, res);
  if (!cardID) return;
  auto ndb = getNamespaceDB(ns);
  if (!ndb) return writeError(res, 404, "namespace not found");
  // Detaching needs no body, and the database error is passed to writeError unchanged.
  if (auto s = ndb->DetachCard(id, *cardID); !s) return writeError(res, s.error());
  // 204 with an empty JSON value, since there is nothing to return once the placement is gone.
  writeJSON(res, 204, json::Value());
}

void APIHandler::ReorderCards(const APICall& call, http::Response& res) const {
  auto item = itemPath(call, res, true);
  if (!item) return;
  const auto& [ns, id, owner] = *item;
  auto ndb = getNamespaceDB(ns);
  if (!ndb) return writeError(res, 404, "namespace not found");
  auto body = model::ReorderCardsRequest::FromBody(call.req.body);
  if (!body) return writeError(res, 400, "invalid JSON");
  // Both a missing cards member and an empty array are refused, so ReorderDashboardCards always
  // receives at least one entry.
  if (!body->Cards || body->Cards->empty()) return writeError(res, 400, "cards array is required");
  if (auto s = ndb->ReorderDashboardCards(id, *body->Cards); !s) return writeError(res, s.error());
  writeJSON(res, 200, flag("updated"));
}

}  // namespace quorvin::handler
