/*
 * Converts one legacy card's data text into the data shape of its current card type.
 * migrateCardData reads the text as an object with every number held as a double, then looks up
 * the target type in the card tables. It hands the object to the single step for that target,
 * which renames, merges or drops members in place, and the result is encoded again. Each step also
 * branches on the legacy type, so a type a step does not name keeps its members and is only
 * re-encoded.
 */
#include "db/migrate/card_data.h"

#include <initializer_list>
#include <vector>
#include <nlohmann/json.hpp>

#include "db/migrate/card_tables.h"
#include "db/migrate/text_case.h"
#include "db/migrate/value_text.h"

namespace quorvin::db::migrate {

namespace {

using json::Value;

// Only reached for a parsed root that is neither null nor an object, so anything other than an
// array, string or boolean is reported as a number.
const char* KindName(const Value& v) {
  switch (v.type()) {
    case nlohmann::detail::value_t::array: return "array";
    case nlohmann::detail::value_t::string: return "string";
    case nlohmann::detail::value_t::boolean: return "bool";
    default: return "number";
  }
}

// Holds every number as a double, the way card data is read (the reader
// already refuses numbers beyond a double's range and nesting deeper than
// its limit, which bounds the recursion of the text and re-encoding).
void Normalize(Value& root) {
  // Uses an explicit stack instead of recursion. Each popped number is replaced by its double, and
  // each array or object pushes its members; an integer 3 thus becomes 3.0, which ValueText still
  // prints as 3.
  std::vector<Value*> stack{&root};
  while (!stack.empty()) {
    Value* v = stack.back();
    stack.pop_back();
    if (v->is_number()) {
      *v = v->get<double>();
    } else if (v->is_structured()) {
      for (Value& e : *v) stack.push_back(&e);
    }
  }
}

Result<Value> ReadObject(std::string_view text) {
  auto v = json::Parse(text);
  if (!v) return Fail(v.error());
  // Older cards may hold the text null: it is read as an empty object.
  if (v->is_null()) return Value::object();
  // Any other root fails; for example, the text [1] gives "json: cannot unmarshal array into an
  // object".
  if (!v->is_object()) return Fail(std::string("json: cannot unmarshal ") + KindName(*v) + " into an object");
  Normalize(*v);
  return std::move(*v);
}

bool Present(const Value& data, const char* key) { return data.contains(key); }

// Moves member from to member to when from is present.
void Move(Value& data, const char* from, const char* to) {
  auto it = data.find(from);
  if (it == data.end()) return;
  Value v = std::move(*it);
  // Erased before assigning so that the value ends up under to alone; an existing member named to
  // is overwritten.
  data.erase(it);
  data[to] = std::move(v);
}

// A line chart dataset with the common drawing settings.
Value Dataset(const char* label, const Value& points, const char* border, const char* background) {
  // Every dataset gets the same fill, curve tension, border width and hidden points; the points
  // are copied from the caller's member.
  return Value{{"label", label},         {"data", points},    {"borderColor", border},
               {"backgroundColor", background}, {"fill", true}, {"tension", 0.4},
               {"borderWidth", 2.0},     {"pointRadius", 0.0}};
}

// A status item.
Value Item(const char* name, const Value& value, const char* color) {
  return Value{{"name", name}, {"value", value}, {"color", color}};
}

// A member that becomes a status item: its key, the item's name and colour.
struct ItemMember {
  const char* key;
  const char* name;
  const char* color;
};

// Moves each present member, in the order given, into a status item.
void takeItems(Value& data, std::initializer_list<ItemMember> members, std::vector<Value>& items) {
  for (const ItemMember& m : members) {
    auto it = data.find(m.key);
    if (it == data.end()) continue;
    // Items follow the order of members, not the order of keys in data, and a missing member adds
    // nothing.
    items.push_back(Item(m.name, *it, m.color));
    data.erase(it);
  }
}

// The list as a JSON array, or null when it is empty.
Value ListOrNull(std::vector<Value> items) {
  // An empty list is stored as JSON null, not [], so a step that found none of its members still
  // writes the key.
  if (items.empty()) return nullptr;
  Value a = Value::array();
  for (Value& v : items) a.push_back(std::move(v));
  return a;
}

}  // namespace

void migrateToMetric(Value& data, std::string_view legacyType) {
  // The label is filled only when absent; a type without a default label gets the empty string.
  if (!Present(data, "label")) data["label"] = std::string(MetricDefaultLabel(legacyType));
  if (legacyType == "logs") {
    Move(data, "count", "value");
    if (Present(data, "error_count")) {
      // The error count is folded into the change text, for example error_count 3 gives "Errors:
      // 3" shown in rose.
      data["change"] = "Errors: " + ValueText(data["error_count"]);
      data["change_color"] = "rose";
      data.erase("error_count");
    }
  } else if (legacyType == "backups") {
    Move(data, "status", "value");
    if (Present(data, "last")) {
      data["change"] = "Last: " + ValueText(data["last"]);
      data.erase("last");
    }
    if (Present(data, "next")) {
      data["footer"] = "Next: " + ValueText(data["next"]);
      data.erase("next");
    }
  } else if (legacyType == "cpu") {
    // A cpu value 42 becomes the string "42%"; a string value keeps its text, so "42" also gives
    // "42%".
    if (Present(data, "value")) data["value"] = ValueText(data["value"]) + "%";
    if (Present(data, "status")) data["status_color"] = "amber";
  }
  // Runs after the type branches, so the rose set for logs stays, while any other change without a
  // colour, including the "Last: ..." of backups, gets emerald.
  if (Present(data, "change") && !Present(data, "change_color")) data["change_color"] = "emerald";
}

void migrateToLineChart(Value& data, std::string_view legacyType) {
  if (legacyType == "network") {
    data["label"] = "Network Traffic";
    std::vector<Value> datasets;
    if (Present(data, "inbound")) {
      datasets.push_back(Dataset("Inbound", data["inbound"], "#06b6d4", "rgba(6, 182, 212, 0.2)"));
      data.erase("inbound");
    }
    if (Present(data, "outbound")) {
      datasets.push_back(Dataset("Outbound", data["outbound"], "#8b5cf6", "rgba(139, 92, 246, 0.15)"));
      data.erase("outbound");
    }
    data["datasets"] = ListOrNull(std::move(datasets));
    data.erase("in_total");
    data.erase("out_total");
  } else if (legacyType == "revenue") {
    data["label"] = "Total Revenue";
    // Without a data member no datasets key is written, and only the label changes.
    if (Present(data, "data")) {
      Value ds = Dataset("Revenue", data["data"], "#10b981", "rgba(16, 185, 129, 0.15)");
      ds["pointHoverRadius"] = 4.0;
      data["datasets"] = Value::array({std::move(ds)});
      data.erase("data");
    }
  }
}

void migrateToBarList(Value& data, std::string_view legacyType) {
  if (legacyType == "geo") Move(data, "regions", "items");
  else if (legacyType == "sources") Move(data, "sources", "items");
  else if (legacyType == "growth") Move(data, "segments", "items");
  else if (legacyType == "tasks") Move(data, "tasks", "items");
}

void migrateToProgress(Value& data, std::string_view legacyType) {
  if (legacyType != "queue") return;
  // current and max are copied, not moved, so both names remain in the data.
  if (Present(data, "current")) data["used"] = data["current"];
  if (Present(data, "max")) data["total"] = data["max"];
  if (!Present(data, "pct")) {
    auto member = [&](const char* key) -> const Value* {
      auto it = data.find(key);
      return it == data.end() ? nullptr : &*it;
    };
    double current = ValueNumber(member("current"));
    double max = ValueNumber(member("max"));
    // A stored pct wins; otherwise it is derived, with strings that spell a number read as
    // numbers: current 30 and max "120" give pct 25. An absent, zero or negative max leaves pct
    // unset.
    if (max > 0) data["pct"] = current / max * 100;
  }
  data["unit"] = "";
}

void migrateToStatus(Value& data, std::string_view legacyType) {
  std::vector<Value> items;
  if (legacyType == "deploy") {
    takeItems(data, {{"version", "Version", "emerald"}}, items);
    if (Present(data, "status")) {
      const Value& status = data["status"];
      std::string s = status.is_string() ? status.get<std::string>() : "";
      // A non-string status counts as empty text, which is neither success nor failed and so shows
      // amber. Matching ignores case, so "Success" shows emerald with the text SUCCESS.
      const char* color = EqualFold(s, "success") ? "emerald" : EqualFold(s, "failed") ? "rose" : "amber";
      items.push_back(Item("Status", UpperCase(s), color));
      data.erase("status");
    }
    takeItems(data, {{"time", "Time", "slate"}}, items);
    data["items"] = ListOrNull(std::move(items));
    data["label"] = "Deploy";
  } else if (legacyType == "servers") {
    takeItems(data,
              {{"healthy", "Healthy", "emerald"}, {"warning", "Warning", "amber"}, {"critical", "Critical", "rose"}},
              items);
    data["items"] = ListOrNull(std::move(items));
    data["label"] = "Server Status";
  }
}

void migrateToEventList(Value& data, std::string_view legacyType) {
  if (legacyType == "activity") {
    Move(data, "events", "items");
    data["label"] = "Activity";
  } else if (legacyType == "notifications") {
    Move(data, "unread", "badge");
    data["label"] = "Notifications";
  }
}

Result<std::string> migrateCardData(std::string_view legacyType, std::string_view dataText) {
  auto data = ReadObject(dataText);
  if (!data) return Fail(data.error());
  // An unknown legacy type gives an empty target and no step runs, though the data is still read,
  // normalized and written back.
  std::string_view target = CurrentCardType(legacyType).value_or("");
  if (target == "metric") migrateToMetric(*data, legacyType);
  else if (target == "line-chart") migrateToLineChart(*data, legacyType);
  else if (target == "bar-list") migrateToBarList(*data, legacyType);
  else if (target == "progress") migrateToProgress(*data, legacyType);
  else if (target == "status") migrateToStatus(*data, legacyType);
  else if (target == "event-list") migrateToEventList(*data, legacyType);
  return json::Encode(*data);
}

}  // namespace quorvin::db::migrate
