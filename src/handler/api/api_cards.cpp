// Card endpoints: list, create, read, change and delete cards, and the list
// of card types.
#include <string>

#include "handler/api/api.h"
#include "handler/api/etag.h"
#include "handler/cards/headline.h"
#include "handler/cards/validator.h"
#include "model/list.h"
#include "model/requests.h"

namespace quorvin::handler {

namespace {

// 1 to 14 seconds are raised to 15; everything else stays.
int64_t raiseShortInterval(int64_t seconds) { return seconds >= 1 && seconds <= 14 ? 15 : seconds; }

json::Record cardOrNull(db::NamespaceDB& ndb, int64_t id) {
  auto c = ndb.GetCard(id);
  return c ? c->ToJSON() : json::Record(nullptr);
}

}  // namespace

void APIHandler::ListCards(http::Request& req, http::Response& res) const {
  std::string ns = collectionNamespace(req.path, "/cards");
  auto ndb = getNamespaceDB(ns);
  if (!ndb) return writeError(res, 404, "namespace not found");
  auto list = ndb->ListCards();
  if (!list) return writeError(res, 500, list.error().message());
  writeJSON(res, 200, model::ListToJSON(*list));
}

void APIHandler::CreateCard(http::Request& req, http::Response& res) const {
  std::string ns = collectionNamespace(req.path, "/cards");
  auto owner = requireOwner(req, ns);
  if (!owner) return writeError(res, 403, "not your namespace");
  auto ndb = getNamespaceDB(ns);
  if (!ndb) return writeError(res, 404, "namespace not found");
  auto body = model::CreateCardRequest::FromBody(req.body);
  if (!body) return writeError(res, 400, "invalid JSON");
  if (body->Type.empty()) return writeError(res, 400, "type is required");
  if (auto s = validateCardTypeString(body->Type); !s) return writeError(res, 400, s.error().message());
  // Moved, not copied: card data may be a tree of up to a million values.
  json::Value data = body->DataJSON ? std::move(*body->DataJSON) : json::Value::object();
  int64_t refresh = body->RefreshInterval == 0 ? 60 : body->RefreshInterval;
  refresh = raiseShortInterval(refresh);
  if (auto s = validateCardData(body->Type, data); !s) return writeError(res, 400, s.error().message());
  auto text = json::Encode(data);
  if (!text) return writeError(res, 400, text.error().message());
  auto id = ndb->CreateCard(body->Type, body->Title, *text, refresh);
  if (!id) return writeError(res, 500, id.error().message());
  // The first entry of the card's value history; a failure only loses it.
  if (auto value = headlineValue(body->Type, data)) (void)ndb->RecordValue(*id, *value);
  if (body->DashboardID > 0) {
    // A refused placement leaves the new card in the namespace, unplaced.
    if (auto s = checkCardLimit(*ndb, body->DashboardID, *owner); !s)
      return writeError(res, 403, s.error().message());
    std::string size = body->Size.empty() ? "1x1" : body->Size;
    if (!placeWithinLimit(*ndb, body->DashboardID, *id, std::nullopt, size, *owner, res)) return;
  }
  writeJSON(res, 201, cardOrNull(*ndb, *id));
}

void APIHandler::GetCard(http::Request& req, http::Response& res) const {
  auto item = itemPath(req, res, false);
  if (!item) return;
  const auto& [ns, id, owner] = *item;
  auto ndb = getNamespaceDB(ns);
  if (!ndb) return writeError(res, 404, "namespace not found");
  auto card = ndb->GetCardWithRevision(id);
  if (!card) return writeError(res, 404, "card not found");
  res.headers.Set("ETag", cardETag(id, card->second));
  writeJSON(res, 200, card->first.ToJSON());
}

void APIHandler::UpdateCard(http::Request& req, http::Response& res) const {
  auto item = itemPath(req, res, true);
  if (!item) return;
  const auto& [ns, id, owner] = *item;
  auto ndb = getNamespaceDB(ns);
  if (!ndb) return writeError(res, 404, "namespace not found");
  auto stored = ndb->GetCardWithRevision(id);
  if (!stored) return writeError(res, 404, "card not found");
  auto body = model::UpdateCardRequest::FromBody(req.body);
  if (!body) return writeError(res, 400, "invalid JSON");
  // The title is always replaced; without data_json the stored data stays,
  // without refresh_interval the stored interval.
  db::CardWrite w{.ID = id, .Title = body->Title};
  if (body->DataJSON) {
    const std::string& type = stored->first.Type;
    if (auto s = validateCardData(type, *body->DataJSON); !s) return writeError(res, 400, s.error().message());
    auto text = json::Encode(*body->DataJSON);
    if (!text) return writeError(res, 400, text.error().message());
    w.DataJSON = std::move(*text);
    w.Value = headlineValue(type, *body->DataJSON);
  }
  if (body->RefreshInterval) w.RefreshInterval = raiseShortInterval(*body->RefreshInterval);
  writeOneCard(req, res, *ndb, ns, stored->second, std::move(w));
}

void APIHandler::DeleteCard(http::Request& req, http::Response& res) const {
  auto item = itemPath(req, res, true);
  if (!item) return;
  const auto& [ns, id, owner] = *item;
  auto ndb = getNamespaceDB(ns);
  if (!ndb) return writeError(res, 404, "namespace not found");
  if (auto s = ndb->DeleteCard(id); !s) return writeError(res, 500, s.error().message());
  (void)cache_->Delete(ns, std::to_string(id));
  writeJSON(res, 204, json::Value());
}

void APIHandler::ListCardTypes(http::Request&, http::Response& res) const {
  json::Value defaults = json::Value::object();
  json::Value types = json::Value::array();
  for (const std::string& type : GetCardTypes()) {
    defaults[type] = GetCardTypeDefaultData(type);
    types.push_back(type);
  }
  // Table keys are written in byte order: "defaults", then "types".
  json::Value out = json::Value::object();
  out["defaults"] = std::move(defaults);
  out["types"] = std::move(types);
  writeJSON(res, 200, out);
}

}  // namespace quorvin::handler
