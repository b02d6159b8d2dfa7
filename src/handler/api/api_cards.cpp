// Card endpoints: list, create, read, change and delete cards, and the list
// of card types.
#include <string>
#include <nlohmann/json.hpp>

#include "handler/api/api.h"
#include "handler/api/etag.h"
#include "handler/cards/headline.h"
#include "handler/cards/validator.h"
#include "model/list_json.h"
#include "model/refresh.h"
#include "model/requests.h"

namespace quorvin::handler {

namespace {

json::Record cardOrNull(db::NamespaceDB& ndb, int64_t id) {
  auto c = ndb.GetCard(id);
  // A failed read answers null instead of an error, because the create has already been committed.
  return c ? c->ToJSON() : json::Record(nullptr);
}

}  // namespace

void APIHandler::ListCards(const APICall& call, http::Response& res) const {
  std::string ns = call.ns;
  auto ndb = getNamespaceDB(ns);
  // Any failure of getNamespaceDB, a database error included, is answered as 404.
  if (!ndb) return writeError(res, 404, "namespace not found");
  auto list = ndb->ListCards();
  if (!list) return writeError(res, list.error());
  writeJSON(res, 200, model::ListToJSON(*list));
}

void APIHandler::CreateCard(const APICall& call, http::Response& res) const {
  std::string ns = call.ns;
  // Ownership is checked before the namespace is opened, so a non-owner gets 403 even for an
  // unknown namespace.
  auto owner = requireOwner(call, ns);
  if (!owner) return writeError(res, 403, "not your namespace");
  auto ndb = getNamespaceDB(ns);
  if (!ndb) return writeError(res, 404, "namespace not found");
  auto body = model::CreateCardRequest::FromBody(call.req.body);
  if (!body) return writeError(res, 400, "invalid JSON");
  if (body->Type.empty()) return writeError(res, 400, "type is required");
  if (auto s = validateCardTypeString(body->Type); !s) return writeError(res, 400, s.error().message());
  // Moved, not copied: card data may be a tree of up to a million values.
  json::Value data = body->DataJSON ? std::move(*body->DataJSON) : json::Value::object();
  // A refresh_interval of 0 (absent) becomes 60 before it is raised.
  int64_t refresh = body->RefreshInterval == 0 ? 60 : body->RefreshInterval;
  refresh = model::RaiseShortInterval(refresh);
  // The data is validated as sent, or as the empty object when data_json is absent.
  if (auto s = validateCardData(body->Type, data); !s) return writeError(res, 400, s.error().message());
  auto text = json::Encode(data);
  if (!text) return writeError(res, 400, text.error().message());
  // The card is stored before any placement is tried, so a refused placement cannot undo it.
  auto id = ndb->CreateCard(body->Type, body->Title, *text, refresh);
  if (!id) return writeError(res, id.error());
  // The first entry of the card's value history; a failure only loses it.
  if (auto value = headlineValue(body->Type, data)) (void)ndb->RecordValue(*id, *value);
  // A dashboard id of 0 or below means the card is not placed.
  if (body->DashboardID > 0) {
    // A refused placement leaves the new card in the namespace, unplaced.
    if (auto s = checkCardLimit(*ndb, body->DashboardID, *owner); !s)
      return writeError(res, 403, s.error().message());
    // A placement without a size gets "1x1".
    std::string size = body->Size.empty() ? "1x1" : body->Size;
    // checkCardLimit refuses early with a plain count; placeWithinLimit counts again with the
    // insert and writes its own 403 or 500 when it fails.
    if (!placeWithinLimit(*ndb, body->DashboardID, *id, std::nullopt, size, *owner, res)) return;
  }
  writeJSON(res, 201, cardOrNull(*ndb, *id));
}

std::optional<APIHandler::CardAt> APIHandler::cardAt(const APICall& call, http::Response& res, bool owned) const {
  auto item = itemPath(call, res, owned);
  if (!item) return std::nullopt;
  auto ndb = getNamespaceDB(item->ns);
  // The comma operator writes the answer first and then yields nullopt.
  if (!ndb) return writeError(res, 404, "namespace not found"), std::nullopt;
  auto stored = ndb->GetCardWithRevision(item->id);
  // Any failure of the read, not only a missing row, is answered as 404.
  if (!stored) return writeError(res, 404, "card not found"), std::nullopt;
  return CardAt{.ns = item->ns, .id = item->id, .ndb = std::move(*ndb), .card = std::move(stored->first),
                .revision = stored->second};
}

void APIHandler::GetCard(const APICall& call, http::Response& res) const {
  auto at = cardAt(call, res, false);
  if (!at) return;
  // The tag is built from the id and the stored revision; clients send it back in If-Match to
  // UpdateCard and PatchCard.
  res.headers.Set("ETag", cardETag(at->id, at->revision));
  writeJSON(res, 200, at->card.ToJSON());
}

void APIHandler::UpdateCard(const APICall& call, http::Response& res) const {
  auto at = cardAt(call, res, true);
  if (!at) return;
  auto body = model::UpdateCardRequest::FromBody(call.req.body);
  if (!body) return writeError(res, 400, "invalid JSON");
  // The title is always replaced; without data_json the stored data stays,
  // without refresh_interval the stored interval.
  db::CardWrite w{.ID = at->id, .Title = body->Title};
  // Data is validated against the stored type, which an update cannot change.
  if (body->DataJSON) {
    const std::string& type = at->card.Type;
    if (auto s = validateCardData(type, *body->DataJSON); !s) return writeError(res, 400, s.error().message());
    auto text = json::Encode(*body->DataJSON);
    if (!text) return writeError(res, 400, text.error().message());
    w.DataJSON = std::move(*text);
    // A new headline value is recorded only when new data is sent.
    w.Value = headlineValue(type, *body->DataJSON);
  }
  if (body->RefreshInterval) w.RefreshInterval = model::RaiseShortInterval(*body->RefreshInterval);
  // writeOneCard applies If-Match, writes the card, drops its cached entry and answers.
  writeOneCard(call, res, at->ndb, at->ns, at->revision, std::move(w));
}

void APIHandler::DeleteCard(const APICall& call, http::Response& res) const {
  auto item = itemPath(call, res, true);
  if (!item) return;
  const auto& [ns, id, owner] = *item;
  auto ndb = getNamespaceDB(ns);
  if (!ndb) return writeError(res, 404, "namespace not found");
  // The failure is answered with the status its error code maps to.
  if (auto s = ndb->DeleteCard(id); !s) return writeError(res, s.error());
  (void)cache_->Delete(ns, std::to_string(id));
  writeJSON(res, 204, json::Value());
}

void APIHandler::ListCardTypes(const APICall&, http::Response& res) const {
  json::Value defaults = json::Value::object();
  json::Value types = json::Value::array();
  // Each type adds one key to defaults and one entry to types, in the order GetCardTypes gives.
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
