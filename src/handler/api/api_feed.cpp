// Feeding cards: merge patches, batches, entity tags, value history and
// the list of stale cards.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <nlohmann/json.hpp>

#include "handler/api/api.h"
#include "handler/api/etag.h"
#include "handler/cards/headline.h"
#include "handler/cards/staleness.h"
#include "handler/cards/validator.h"
#include "model/batch_request.h"
#include "model/refresh.h"
#include "platform/json/reader.h"

namespace quorvin::handler {

namespace {

// Most updates one batch may carry; a larger batch is refused whole.
constexpr size_t kMaxBatchUpdates = 1000;
// Checked with HasMediaType, so a Content-Type of plain JSON gets 415.
constexpr std::string_view kMergePatchType = "application/merge-patch+json";

// Stored card data as a table with double numbers; null (or a non-object)
// reads as the empty object.
json::Value storedData(const std::string& text) {
  // A text that fails to parse is treated like null and becomes {}.
  auto parsed = json::ParseOrdered(text);
  if (!parsed || !parsed->is_object()) return json::Value::object();
  return json::ToTable(*parsed);
}

std::string preconditionMessage(int64_t id, const std::string& etag) {
  return "precondition failed: card " + std::to_string(id) + " has changed (its ETag is now " + etag + ")";
}

// Milliseconds since the epoch of a query time: RFC 3339 / database text
// ("2026-12-16T14:03:07Z") or whole Unix seconds.
Result<int64_t> queryMillis(std::string_view text) {
  // All digits means whole Unix seconds: "1700000000" becomes 1700000000000.
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // At most 12 digits keeps both stoll and the multiplication by 1000 well inside int64.
    if (text.size() > 12) return Fail("out of range");
    return std::stoll(std::string(text)) * 1000;
  }
  auto t = clock::ParseStored(text);
  if (!t) return Fail(t.error());
  // Nanoseconds are truncated to whole milliseconds.
  return t->unix * 1000 + t->nanos / 1'000'000;
}

// "2026-12-16T14:03:07.123Z" for a millisecond instant.
std::string formatMillis(int64_t ms) {
  // Rounds towards minus infinity for negative instants: ms -1 gives sec -1 and 999000000 ns, and
  // ms -1000 gives sec -1 and 0 ns.
  int64_t sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  auto t = clock::FromUnix(sec, static_cast<int32_t>((ms - sec * 1000) * 1'000'000));
  return clock::FormatRFC3339(t);
}

// One item's outcome for the batch answer.
json::Record itemResult(size_t index, int64_t id, const std::optional<std::string>& error, int status) {
  json::Record r = json::Record::object();
  r["index"] = index;
  r["id"] = id;
  r["ok"] = !error;
  // status and error appear only for a failed item; ok items carry just index, id and ok.
  if (error) {
    r["status"] = status;
    r["error"] = *error;
  }
  return r;
}

// A refused batch: the first failing item's status, its message naming the
// item, and every item's outcome.
void writeBatchRefusal(http::Response& res, const std::vector<json::Record>& results, size_t failed,
                       int status, const std::string& message, int64_t id) {
  json::Record out = json::Record::object();
  // The index counts from zero, as in "update 2 (card 41): card not found".
  out["error"] = "update " + std::to_string(failed) + " (card " + std::to_string(id) + "): " + message;
  out["results"] = json::Record(results);
  writeJSON(res, status, out);
}

}  // namespace

void APIHandler::writeOneCard(const APICall& call, http::Response& res, db::NamespaceDB& ndb,
                              const std::string& ns, int64_t revision, db::CardWrite write) const {
  // The tag the client must match, from the revision read before this write.
  std::string current = cardETag(write.ID, revision);
  // Without If-Match the write is unconditional and IfRevision stays unset.
  if (std::string ifMatch = call.req.Header("If-Match"); !ifMatch.empty()) {
    if (!ifMatchNames(ifMatch, current)) {
      // The 412 answer carries the current ETag so the client can read again and retry.
      res.headers.Set("ETag", current);
      return writeError(res, 412, preconditionMessage(write.ID, current));
    }
    // Makes the write itself refuse when the card's revision changed between the read and the
    // write.
    write.IfRevision = revision;
  }
  auto outcome = ndb.WriteCard(write);
  if (!outcome) return writeError(res, 500, outcome.error().message());
  // kMissing means the card was deleted after it was read.
  if (outcome->Refused && outcome->Refused->What == db::WriteRefusal::Kind::kMissing)
    return writeError(res, 404, "card not found");
  if (outcome->Refused) {
    // The tag is read again to report the newest one; if that read fails, the tag known before the
    // write is reported.
    auto now = ndb.GetCardWithRevision(write.ID);
    return writeError(res, 412, preconditionMessage(write.ID, now ? cardETag(write.ID, now->second) : current));
  }
  (void)cache_->Delete(ns, std::to_string(write.ID));
  // The card as this write left it, read by the write's own statement.
  if (!outcome->Card) return writeJSON(res, 200, json::Record(nullptr));
  // One card was written, so the first revision is its new one.
  res.headers.Set("ETag", cardETag(write.ID, outcome->Revisions.front()));
  writeJSON(res, 200, outcome->Card->ToJSON());
}

void APIHandler::PatchCard(const APICall& call, http::Response& res) const {
  auto at = cardAt(call, res, true);
  if (!at) return;
  // The media type is checked before the body is parsed.
  if (!call.req.HasMediaType(kMergePatchType))
    return writeError(res, 415, "Content-Type must be " + std::string(kMergePatchType));
  auto patch = json::ParseOrdered(call.req.body);
  if (!patch) return writeError(res, 400, "invalid JSON");
  // A patch that is an array or a scalar would replace the whole data, so only objects are taken.
  if (!patch->is_object()) return writeError(res, 400, "a merge patch of card data must be a JSON object");
  // Stored data that does not parse or is not an object is patched as {}.
  json::Value data = storedData(at->card.DataJSON);
  // merge_patch removes members set to null, merges nested objects and replaces other values:
  // stored {"value":5,"unit":"ms"} with patch {"value":7,"unit":null} gives {"value":7}.
  data.merge_patch(json::ToTable(*patch));
  if (auto s = validateCardData(at->card.Type, data); !s) return writeError(res, 400, s.error().message());
  // checkExpectedInterval yields a message only when the data's expected interval is unusable.
  if (auto bad = checkExpectedInterval(data)) return writeError(res, 400, *bad);
  auto text = json::Encode(data);
  if (!text) return writeError(res, 400, text.error().message());
  // A patch changes only data and headline value; title and refresh interval keep their stored
  // values.
  db::CardWrite w{.ID = at->id, .DataJSON = std::move(*text), .Value = headlineValue(at->card.Type, data)};
  writeOneCard(call, res, at->ndb, at->ns, at->revision, std::move(w));
}

void APIHandler::BatchUpdateCards(const APICall& call, http::Response& res) const {
  std::string ns = call.ns;
  // Ownership is checked before the namespace is opened.
  if (!requireOwner(call, ns)) return writeError(res, 403, "not your namespace");
  auto ndb = openNamespace(ns, res);
  if (!ndb) return;
  auto body = model::BatchUpdateRequest::FromBody(call.req.body);
  if (!body) return writeError(res, 400, "invalid JSON");
  // An absent updates member and an empty list are both refused.
  if (!body->Updates || body->Updates->empty()) return writeError(res, 400, "updates must hold at least one update");
  auto& updates = *body->Updates;
  // For example, 1001 updates give 413 "too many updates: 1001 (at most 1000)".
  if (updates.size() > kMaxBatchUpdates)
    return writeError(res, 413, "too many updates: " + std::to_string(updates.size()) + " (at most " +
                                    std::to_string(kMaxBatchUpdates) + ")");

  // Check every item first, so the answer names each one at fault.
  std::vector<db::CardWrite> writes;
  std::vector<json::Record> results;
  std::optional<size_t> firstFailed;
  int failedStatus = 0;
  std::string failedMessage;
  std::set<int64_t> seen;
  std::vector<int64_t> ids;
  for (const auto& u : updates) ids.push_back(u.ID);
  // One read for every card; the result is indexed like updates, as the loop relies on at [i].
  auto storedCards = ndb->GetCardStates(ids);
  if (!storedCards) return writeError(res, 500, storedCards.error().message());
  // Each iteration pushes exactly one entry to results, so results[i] always describes updates[i].
  for (size_t i = 0; i < updates.size(); ++i) {
    auto& u = updates[i];
    auto fail = [&](int status, std::string message) {
      results.push_back(itemResult(i, u.ID, message, status));
      // Only the first failure sets the status and message of the whole answer; later ones only
      // add their item entry.
      if (!firstFailed) firstFailed = i, failedStatus = status, failedMessage = std::move(message);
    };
    // The second appearance of an id fails; the first may still be ok.
    if (!seen.insert(u.ID).second) { fail(400, "card appears more than once in the batch"); continue; }
    if (!u.DataJSON) { fail(400, "data_json is required"); continue; }
    const auto& stored = (*storedCards)[i];
    if (!stored) { fail(404, "card not found"); continue; }
    const std::string& type = stored->Type;
    if (auto s = validateCardData(type, *u.DataJSON); !s) { fail(400, s.error().message()); continue; }
    if (auto bad = checkExpectedInterval(*u.DataJSON)) { fail(400, *bad); continue; }
    std::string etag = cardETag(u.ID, stored->Revision);
    // If-Match is optional per item and compared with the tag of the state read above.
    if (u.IfMatch && !ifMatchNames(*u.IfMatch, etag)) { fail(412, preconditionMessage(u.ID, etag)); continue; }
    auto text = json::Encode(*u.DataJSON);
    if (!text) { fail(400, text.error().message()); continue; }
    db::CardWrite w{.ID = u.ID, .Title = u.Title, .DataJSON = std::move(*text), .Value = headlineValue(type, *u.DataJSON)};
    if (u.RefreshInterval) w.RefreshInterval = model::RaiseShortInterval(*u.RefreshInterval);
    // IfRevision is set only for items that sent If-Match, so the others overwrite whatever is
    // stored.
    if (u.IfMatch) w.IfRevision = stored->Revision;
    writes.push_back(std::move(w));
    results.push_back(itemResult(i, u.ID, std::nullopt, 200));
  }
  // Any failing item refuses the whole batch before anything is written.
  if (firstFailed)
    return writeBatchRefusal(res, results, *firstFailed, failedStatus, failedMessage, updates[*firstFailed].ID);

  // All writes run in one transaction; with no item failed, writes lines up with updates, so the
  // refusal's Index also indexes updates.
  auto outcome = ndb->WriteCards(writes);
  if (!outcome) return writeError(res, 500, outcome.error().message());
  if (outcome->Refused) {
    // A card changed or vanished between the check and the write.
    size_t i = outcome->Refused->Index;
    auto now = ndb->GetCardWithRevision(updates[i].ID);
    // A card that cannot be read again is also reported as missing.
    bool missing = outcome->Refused->What == db::WriteRefusal::Kind::kMissing || !now;
    std::string message =
        missing ? "card not found" : preconditionMessage(updates[i].ID, cardETag(updates[i].ID, now->second));
    int status = missing ? 404 : 412;
    // Replaces that item's ok entry from the check loop with its failure.
    results[i] = itemResult(i, updates[i].ID, message, status);
    return writeBatchRefusal(res, results, i, status, message, updates[i].ID);
  }
  std::vector<std::string> changed;
  for (const db::CardWrite& w : writes) changed.push_back(std::to_string(w.ID));
  (void)cache_->DeleteMany(ns, changed);
  json::Record items = json::Record::array();
  for (size_t i = 0; i < writes.size(); ++i) {
    json::Record r = itemResult(i, writes[i].ID, std::nullopt, 200);
    // Revisions lines up with writes, one new revision per card.
    r["etag"] = cardETag(writes[i].ID, outcome->Revisions[i]);
    items.push_back(std::move(r));
  }
  json::Record out = json::Record::object();
  out["updated"] = writes.size();
  out["results"] = std::move(items);
  writeJSON(res, 200, out);
}

void APIHandler::CardHistory(const APICall& call, http::Response& res) const {
  auto at = openItem(call, res, false);
  if (!at) return;
  auto& [ns, id, owner, ndb, placed] = *at;
  auto card = ndb.GetCard(id);
  if (!card) return writeError(res, 404, "card not found");
  const auto& q = call.req.Query();
  // from defaults to 0 and to to half the largest int64, so an absent bound leaves that side open.
  int64_t from = 0, to = std::numeric_limits<int64_t>::max() / 2;
  // Both bounds are parsed the same way; an empty value counts as absent.
  for (auto [name, out] : {std::pair<const char*, int64_t*>{"from", &from}, {"to", &to}}) {
    if (auto v = q.Lookup(name); v && !v->empty()) {
      auto ms = queryMillis(*v);
      if (!ms) return writeError(res, 400, std::string("invalid ") + name + ": use 2026-12-16T14:03:07Z or Unix seconds");
      *out = *ms;
    }
  }
  int64_t limit = db::kHistoryPerCard;
  if (auto v = q.Lookup("limit"); v && !v->empty()) {
    auto n = parseID(*v);
    // parseID accepts forms such as "+5" and "007"; the value must lie from 1 to kHistoryPerCard.
    if (!n || *n < 1 || *n > db::kHistoryPerCard)
      return writeError(res, 400, "invalid limit: a whole number from 1 to " + std::to_string(db::kHistoryPerCard));
    limit = *n;
  }
  auto points = ndb.CardHistory(id, from, to, limit);
  if (!points) return writeError(res, 500, points.error().message());
  json::Record list = json::Record::array();
  for (const auto& p : *points) {
    json::Record e = json::Record::object();
    // Each point's instant is written as RFC 3339 with milliseconds.
    e["at"] = formatMillis(p.AtMillis);
    e["value"] = p.Value;
    list.push_back(std::move(e));
  }
  json::Record out = json::Record::object();
  out["card_id"] = id;
  // Names the data member whose value the history records for this card type.
  out["member"] = std::string(headlineMember(card->Type));
  out["points"] = std::move(list);
  writeJSON(res, 200, out);
}

void APIHandler::ListStaleCards(const APICall& call, http::Response& res) const {
  std::string ns = call.ns;
  auto ndb = openNamespace(ns, res);
  if (!ndb) return;
  auto cards = ndb->ListCards();
  if (!cards) return writeError(res, 500, cards.error().message());
  clock::Time now = clock::Now();
  json::Record list = json::Record::array();
  // When the stored list is absent the answer is count 0 with an empty list.
  if (*cards) {
    for (const model::Card& c : **cards) {
      // Cards that staleSince does not report as stale are left out.
      auto since = staleSince(c, now);
      if (!since) continue;
      json::Record e = json::Record::object();
      e["id"] = c.ID;
      e["type"] = c.Type;
      e["title"] = c.Title;
      e["expected_interval"] = *expectedInterval(storedData(c.DataJSON));
      // Both times are answered in UTC.
      e["updated_at"] = clock::FormatRFC3339(clock::ToUTC(c.UpdatedAt));
      e["stale_since"] = clock::FormatRFC3339(clock::ToUTC(*since));
      list.push_back(std::move(e));
    }
  }
  json::Record out = json::Record::object();
  out["count"] = list.size();
  out["cards"] = std::move(list);
  writeJSON(res, 200, out);
}

}  // namespace quorvin::handler
