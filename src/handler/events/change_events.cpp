/*
 * Maps API write requests to change events by method and path, and wraps the API dispatcher so an
 * event is published only after a 2xx answer. ClassifyWrite picks the event type, namespace and
 * any ids from the path. PublishChanges then fills in what the path cannot tell: the id of a
 * created card from the answer body, the card ids of a batch, and the dashboards that show each
 * card, read from the namespace database. Those lookups open the database, so for updates,
 * deletions and batches they run only while some stream of the namespace hears part of its events.
 */
#include "handler/events/change_events.h"

#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "db/namespace_db.h"
#include "handler/api/api.h"
#include "platform/http/request.h"

namespace quorvin::handler {

namespace {

std::optional<int64_t> id(std::string_view text) {
  auto v = parseID(text);
  if (!v) return std::nullopt;
  return *v;
}

ChangeEvent event(std::string_view ns, std::string type, int64_t dashboard = 0, int64_t card = 0) {
  ChangeEvent e;
  e.ns = std::string(ns);
  e.type = std::move(type);
  e.dashboard_id = dashboard;
  e.card_id = card;
  return e;
}

// Writes under /dashboards/{id}/...
std::optional<ChangeEvent> dashboardWrite(std::string_view method, const std::vector<std::string_view>& s) {
  std::string_view ns = s[0];
  // Only a POST to /api/{ns}/dashboards/import counts, as a change to the dashboard list; "import"
  // is tested before the id so it is never taken for one.
  if (s.size() == 3 && s[2] == "import") return method == "POST" ? std::optional(event(ns, "dashboards")) : std::nullopt;
  auto d = id(s[2]);
  if (!d) return std::nullopt;
  if (s.size() == 3) {
    if (method == "PUT") return event(ns, "dashboard", *d);
    if (method == "DELETE") return event(ns, "dashboard-deleted", *d);
    return std::nullopt;
  }
  std::string_view what = s[3];
  if (s.size() == 4 && what == "duplicate" && method == "POST") return event(ns, "dashboards");
  if (s.size() == 4 && what == "reorder" && method == "PUT") return event(ns, "layout", *d);
  if (s.size() == 4 && what == "public" && method == "DELETE") return event(ns, "share-revoked", *d);
  // E.g. PUT /api/acme/dashboards/4/cards/9 gives a "layout" event for dashboard 4 and card 9; a
  // card part that is not an id gives none.
  if (s.size() == 5 && what == "cards" && (method == "POST" || method == "PUT" || method == "DELETE")) {
    auto c = id(s[4]);
    if (c) return event(ns, "layout", *d, *c);
  }
  return std::nullopt;
}

// The dashboards on which each of the cards is placed, read with one query
// per dashboard however many cards there are; a card placed nowhere (or
// when placements cannot be read) has no entry.
std::unordered_map<int64_t, std::vector<int64_t>> dashboardsShowing(const std::string& dataDir, const std::string& ns,
                                                                    const std::vector<int64_t>& cards) {
  std::unordered_map<int64_t, std::vector<int64_t>> out;
  // The set makes each placement's test one lookup; the cost is one open, one dashboard list and
  // one placement read per dashboard.
  std::unordered_set<int64_t> wanted(cards.begin(), cards.end());
  auto ndb = db::NamespaceDB::Open(dataDir, ns);
  if (!ndb) return out;
  auto dashes = ndb->ListDashboards();
  // A namespace that cannot be opened or listed yields an empty map, so the events then go out
  // without dashboards.
  if (!dashes || !*dashes) return out;
  for (const auto& d : **dashes) {
    auto placed = ndb->GetDashboardCards(d.ID);
    if (!placed || !*placed) continue;
    for (const auto& p : **placed) {
      if (!wanted.contains(p.CardID)) continue;
      out[p.CardID].push_back(d.ID);
    }
  }
  return out;
}

// The dashboards on which one card is placed.
std::vector<int64_t> dashboardsShowing(const std::string& dataDir, const std::string& ns, int64_t card) {
  auto all = dashboardsShowing(dataDir, ns, std::vector<int64_t>{card});
  auto it = all.find(card);
  return it == all.end() ? std::vector<int64_t>{} : std::move(it->second);
}

// The id of the card a creation answered with, or 0.
int64_t createdID(const std::string& body) {
  try {
    auto j = nlohmann::json::parse(body);
    // A body that is not JSON, or that lacks an integer id, gives 0, which PublishChanges takes to
    // mean no event.
    if (j.is_object() && j.contains("id") && j["id"].is_number_integer()) return j["id"].get<int64_t>();
  } catch (const std::exception&) {
  }
  return 0;
}

// The card ids of a successful batch answer ({"results": [{"id": ...}]}).
std::vector<int64_t> batchIDs(const std::string& body) {
  std::vector<int64_t> ids;
  try {
    auto j = nlohmann::json::parse(body);
    if (j.is_object() && j.contains("results") && j["results"].is_array())
      for (const auto& r : j["results"])
        if (r.is_object() && r.contains("id") && r["id"].is_number_integer()) ids.push_back(r["id"].get<int64_t>());
  } catch (const std::exception&) {
  }
  return ids;
}

}  // namespace

std::optional<ChangeEvent> ClassifyWrite(std::string_view method, std::string_view path) {
  // Every other method counts as a possible write; the segments below start at the namespace.
  if (method == "GET" || method == "HEAD" || !path.starts_with("/api/")) return std::nullopt;
  auto s = APISegments(path);
  if (s.size() < 2 || s[0].empty()) return std::nullopt;
  std::string_view ns = s[0];
  if (s[1] == "dashboards") {
    if (s.size() == 2) return method == "POST" ? std::optional(event(ns, "dashboards")) : std::nullopt;
    return dashboardWrite(method, s);
  }
  if (s[1] == "cards") {
    if (s.size() == 2) return method == "POST" ? std::optional(event(ns, "card-created")) : std::nullopt;
    // Matches only /api/{ns}/cards/{id} exactly; deeper paths under a card give no event.
    auto c = s.size() == 3 ? id(s[2]) : std::nullopt;
    if (!c) return std::nullopt;
    if (method == "PUT" || method == "PATCH") return event(ns, "card", 0, *c);
    if (method == "DELETE") return event(ns, "card-deleted", 0, *c);
    return std::nullopt;
  }
  // A batch changes the cards its answer lists: a card event without a card
  // stands for one event per card.
  if (s[1] == "batch" && s.size() == 2 && method == "POST") return event(ns, "card");
  if (s[1] == "public-tokens" && s.size() == 3 && !s[2].empty() && method == "DELETE") {
    ChangeEvent e = event(ns, "share-revoked");
    e.token = std::string(s[2]);
    return e;
  }
  return std::nullopt;
}

http::Handler PublishChanges(std::shared_ptr<EventHub> hub, std::string dataDir, http::Handler next) {
  return [hub, dataDir, next](http::Request& req, http::Response& res) {
    auto e = ClassifyWrite(req.method, req.path);
    if (!e) return next(req, res);
    // Asked once before the request runs, and the same answer is used after it.
    bool partial = hub->HasPartialAudience(e->ns);
    // After a deletion nothing tells where the card was: ask first.
    if (e->type == "card-deleted" && partial) e->dashboards = dashboardsShowing(dataDir, e->ns, e->card_id);
    next(req, res);
    if (res.status < 200 || res.status > 299) return;
    // This is the batch marker from ClassifyWrite. It gives one event per listed card, each with
    // its own sequence number, and none when the answer lists no card ids.
    if (e->type == "card" && e->card_id == 0) {
      std::vector<int64_t> cards = batchIDs(res.body);
      std::unordered_map<int64_t, std::vector<int64_t>> showing;
      if (partial) showing = dashboardsShowing(dataDir, e->ns, cards);
      for (int64_t card : cards) {
        ChangeEvent one = *e;
        one.card_id = card;
        if (auto it = showing.find(card); it != showing.end()) one.dashboards = it->second;
        hub->Publish(std::move(one));
      }
      return;
    }
    if (e->type == "card-created") {
      e->card_id = createdID(res.body);
      if (e->card_id == 0) return;
      // Looked up even with no partial audience, because namespace streams receive the dashboards
      // of a created card.
      e->dashboards = dashboardsShowing(dataDir, e->ns, e->card_id);
    } else if (e->type == "card" && partial) {
      e->dashboards = dashboardsShowing(dataDir, e->ns, e->card_id);
    }
    hub->Publish(std::move(*e));
  };
}

}  // namespace quorvin::handler
