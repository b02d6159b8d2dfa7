/*
 * Turns a dashboard and its placed cards into the versioned export document, and checks an
 * incoming document before it is imported. Export sorts the placements by position and then card
 * id, re-reads each card's stored data with the bounded parser, and builds the document object.
 * Import checks in a fixed order: byte size, then bracket nesting counted by a plain scan, then
 * the JSON parse, format, version, dashboard settings, the length of the card array, and finally
 * each card through readCard. The first problem found becomes an ImportRefusal, with status 413
 * for the size and card-count limits and 400 for everything else.
 */
#include "handler/pages/dashboard_document.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "handler/cards/validator.h"

namespace quorvin::handler {

namespace {

using Refused = std::unexpected<ImportRefusal>;

// Status defaults to 400; only the two size limits in ParseImportDocument pass 413.
Refused refuse(std::string message, int status = 400) { return Refused(ImportRefusal{status, std::move(message)}); }

// The deepest nesting of arrays and objects in a JSON text, counted without
// parsing (brackets inside strings do not count), so that hostile nesting
// is refused before any recursive step sees it.
int nestingDepth(std::string_view text) {
  // depth is the number of brackets open at this point and deepest is the most ever open; for
  // {"a":[1,{"b":"]"}]} the scan reaches 3, and the quoted bracket is ignored.
  int depth = 0, deepest = 0;
  // escaped marks the character after a backslash inside a string, so \" does not end the string
  // and brackets after it still count as string text.
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Pre-incrementing counts the new level before it is compared, so a lone {} gives 1.
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Reads an optional text member; absent gives def.
bool textMember(const json::Value& obj, const char* key, std::string& out, std::string def = "") {
  // Only an absent member takes def; a present empty string passes, so callers that need text
  // check for emptiness themselves.
  auto it = obj.find(key);
  if (it == obj.end()) {
    out = std::move(def);
    return true;
  }
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Reads an optional integer member of any sign (positions may be negative);
// absent gives 0. Requires an integral number (1.5 or "1" do not pass).
bool intMember(const json::Value& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  // out is reset before the lookup, so an absent member leaves 0.
  out = 0;
  if (it == obj.end()) return true;
  // The parser stores non-negative integers as unsigned, so values above INT64_MAX, such as
  // 9223372036854775808, are refused here rather than wrapped to a negative number.
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    out = it->get<int64_t>();
    return true;
  }
  // Floating values like 1.5 or 1.0 and strings like "1" fail at this point.
  if (!it->is_number_integer()) return false;
  out = it->get<int64_t>();
  return true;
}

// Reads an optional non-negative integer member; absent gives 0.
bool countMember(const json::Value& obj, const char* key, int64_t& out) { return intMember(obj, key, out) && out >= 0; }

// Checks run in a fixed order and the first failure is returned with the index prefix, as in
// "cards[2]: title must be a string".
std::expected<db::ImportedCard, ImportRefusal> readCard(const json::Value& c, size_t index) {
  std::string where = "cards[" + std::to_string(index) + "]: ";
  if (!c.is_object()) return refuse(where + "must be an object");
  db::ImportedCard out;
  if (!textMember(c, "type", out.Type) || out.Type.empty()) return refuse(where + "type must be a non-empty string");
  // The type must pass the validator before its data is checked against that type.
  if (auto s = validateCardTypeString(out.Type); !s) return refuse(where + s.error().message());
  if (!textMember(c, "title", out.Title)) return refuse(where + "title must be a string");
  if (!countMember(c, "refresh_interval", out.RefreshInterval))
    return refuse(where + "refresh_interval must be a non-negative integer");
  if (!intMember(c, "position", out.Position)) return refuse(where + "position must be an integer");
  // An absent size becomes "1x1"; a present size is not checked against the known sizes here.
  if (!textMember(c, "size", out.Size, "1x1")) return refuse(where + "size must be a string");
  auto data = c.find("data");
  // Unlike the other members, data has no default: it must be present and an object.
  if (data == c.end() || !data->is_object()) return refuse(where + "data must be an object");
  if (auto s = validateCardData(out.Type, *data); !s) return refuse(where + s.error().message());
  // The stored text is the encoder's output rather than the sender's bytes, so spacing in the
  // import does not survive.
  auto text = json::Encode(*data);
  if (!text) return refuse(where + text.error().message());
  out.DataJSON = std::move(*text);
  return out;
}

}  // namespace

Result<json::Record> ExportDocument(const model::Dashboard& dashboard,
                                    const model::List<model::DashboardCard>& placed) {
  // Pointers to the placements that have a card; placements without one are left out of the
  // export.
  std::vector<const model::DashboardCard*> order;
  if (placed)
    for (const auto& p : *placed)
      if (p.Card) order.push_back(&p);
  // Example: (position 2, id 5), (0, id 9), (2, id 3) export as id 9, id 3, id 5.
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    return a->Position != b->Position ? a->Position < b->Position : a->CardID < b->CardID;
  });
  json::Record cards = json::Record::array();
  for (const auto* p : order) {
    // The bounded reader: stored data may predate the nesting limit.
    auto data = json::ParseOrdered(p->Card->DataJSON);
    // One bad stored text fails the whole export and names the card's id.
    if (!data || !data->is_object())
      return Fail("card " + std::to_string(p->CardID) + " has data that is not a JSON object");
    json::Record c = json::Record::object();
    c["type"] = p->Card->Type;
    c["title"] = p->Card->Title;
    c["refresh_interval"] = p->Card->RefreshInterval;
    c["position"] = p->Position;
    c["size"] = p->Size;
    c["data"] = std::move(*data);
    cards.push_back(std::move(c));
  }
  json::Record doc = json::Record::object();
  // These are the same constants ParseImportDocument demands, so an exported document passes its
  // format and version checks.
  doc["format"] = kDashboardDocumentFormat;
  doc["version"] = kDashboardDocumentVersion;
  doc["dashboard"] = json::Record{{"name", dashboard.Name},
                                  {"bg_color", dashboard.BgColor},
                                  {"refresh_interval", dashboard.RefreshInterval}};
  doc["cards"] = std::move(cards);
  return doc;
}

std::expected<ImportDocument, ImportRefusal> ParseImportDocument(std::string_view body) {
  // The raw size is checked first, before any other work is done on the body.
  if (body.size() > kMaxImportBytes)
    return refuse("import document too large (at most " + std::to_string(kMaxImportBytes) + " bytes)", 413);
  // Nesting is counted before json::Parse so that deeply nested input never reaches the parser.
  if (nestingDepth(body) > kMaxImportDepth)
    return refuse("import document nested too deeply (at most " + std::to_string(kMaxImportDepth) + " levels)");
  auto parsed = json::Parse(body);
  if (!parsed || !parsed->is_object()) return refuse("invalid JSON");
  const json::Value& doc = *parsed;
  std::string format;
  // An absent format reads as empty and so fails the comparison.
  if (!textMember(doc, "format", format) || format != kDashboardDocumentFormat)
    return refuse("not a dashboard export document (format must be \"quorvin-dashboard\")");
  auto version = doc.find("version");
  // The version must be an integer equal to the constant; 1.0 or "1" are refused, and the message
  // quotes the value sent, e.g. "unsupported document version 2 (this server reads version 1)".
  if (version == doc.end() || !version->is_number_integer() || version->get<int64_t>() != kDashboardDocumentVersion)
    return refuse("unsupported document version " + (version == doc.end() ? std::string("(none)") : version->dump()) +
                  " (this server reads version " + std::to_string(kDashboardDocumentVersion) + ")");
  auto dash = doc.find("dashboard");
  if (dash == doc.end() || !dash->is_object()) return refuse("dashboard must be an object");
  ImportDocument out;
  if (!textMember(*dash, "name", out.Name) || out.Name.empty())
    return refuse("dashboard name must be a non-empty string");
  if (!textMember(*dash, "bg_color", out.BgColor, "midnight")) return refuse("dashboard bg_color must be a string");
  // An explicit empty string is treated like an absent one.
  if (out.BgColor.empty()) out.BgColor = "midnight";
  if (!countMember(*dash, "refresh_interval", out.RefreshInterval))
    return refuse("dashboard refresh_interval must be a non-negative integer");
  auto cards = doc.find("cards");
  // An absent or null card list is valid and gives a dashboard with no cards.
  if (cards == doc.end() || cards->is_null()) return out;
  if (!cards->is_array()) return refuse("cards must be an array");
  // The card count is checked before any card is read.
  if (cards->size() > kMaxImportCards)
    return refuse("import document has too many cards (at most " + std::to_string(kMaxImportCards) + ")", 413);
  for (size_t i = 0; i < cards->size(); ++i) {
    auto card = readCard((*cards)[i], i);
    // The first bad card ends the parse, and cards already read are dropped.
    if (!card) return std::unexpected(std::move(card.error()));
    out.Cards.push_back(std::move(*card));
  }
  return out;
}

}  // namespace quorvin::handler
