// Pieces of the dashboard page's view model.
#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "handler/pages/dashboard.h"
#include "handler/cards/validator.h"
#include "platform/json/writer.h"

namespace quorvin::handler {

std::string sizeClasses(std::string_view size) {
  // The first entry also serves as the fallback for any size not listed.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kClasses{{
      {"1x1", "md:col-span-1 lg:col-span-1"},
      {"2x1", "md:col-span-2 lg:col-span-2"},
      {"1x2", "md:col-span-1 lg:col-span-1 md:row-span-2"},
      {"2x2", "md:col-span-2 lg:col-span-2 md:row-span-2"},
      {"2x3", "md:col-span-2 lg:col-span-2 md:row-span-3"},
      {"3x2", "md:col-span-3 lg:col-span-3 md:row-span-2"},
      {"3x3", "md:col-span-3 lg:col-span-3 md:row-span-3"},
  }};
  for (const auto& [name, classes] : kClasses) {
    if (name == size) return std::string(classes);
  }
  // For example, "4x4" or "" gets the 1x1 classes.
  return std::string(kClasses[0].second);
}

std::vector<TagView> cardTags(std::string_view dataJSON) {
  std::vector<TagView> tags;
  // Bad JSON and data that is not an object both give no tags rather than an error.
  auto data = json::Parse(dataJSON);
  if (!data || !data->is_object()) return tags;
  auto it = data->find("tags");
  if (it == data->end() || !it->is_array()) return tags;
  // A missing or non-string member reads as empty.
  auto text = [](const json::Value& obj, const char* key) {
    auto m = obj.find(key);
    return m != obj.end() && m->is_string() ? m->get<std::string>() : std::string();
  };
  for (const json::Value& el : *it) {
    if (!el.is_object()) continue;
    TagView t{text(el, "text"), text(el, "bg_color"), text(el, "text_color")};
    // A tag without text is skipped even if it has colours, and it does not count toward the
    // three.
    if (t.Text.empty()) continue;
    tags.push_back(std::move(t));
    // Stops at three kept tags; later elements are not looked at.
    if (tags.size() == 3) break;
  }
  return tags;
}

std::string formatViewDate(const clock::Time& t) {
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  clock::Civil c = clock::ToCivil(t);
  char buf[32];
  // The month is used as a 1-based index into kMonths, so for example March, day 5 of 2025 prints
  // as "Mar 05, 2025".
  std::snprintf(buf, sizeof buf, "%s %02d, %04d", kMonths[(c.month - 1) % 12], c.day, c.year);
  return buf;
}

namespace {

// Encodes a table of texts; encoding texts cannot fail, "{}" guards anyway.
std::string encodeTextTable(const std::vector<std::string>& types,
                            std::string (*valueOf)(std::string_view)) {
  json::Value obj = json::Value::object();
  // Repeated types fall into one key, and the later value replaces the earlier one.
  for (const std::string& type : types) obj[type] = valueOf(type);
  auto text = json::Encode(obj);
  return text ? *text : "{}";
}

std::string defaultDataOf(std::string_view type) {
  const auto& defaults = cardTypeDefaultData();
  auto it = defaults.find(type);
  // A type with no default entry maps to "{}".
  return it != defaults.end() ? it->second : "{}";
}

}  // namespace

std::string cardDefaultsJSON(const std::vector<std::string>& types) {
  return encodeTextTable(types, defaultDataOf);
}

std::string cardRequiredMap(const std::vector<std::string>& types) {
  return encodeTextTable(types, [](std::string_view type) { return GetCardTypeRequiredFields(type); });
}

int64_t rotateSeconds(std::string_view query) {
  // More than nine characters are refused outright, so the digit loop cannot overflow an int64_t.
  if (query.empty() || query.size() > 9) return 0;
  int64_t n = 0;
  for (char c : query) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  if (n == 0) return 0;
  // Examples: "5" gives 10, "600" gives 600, "100000" gives 86400, and "0" or "12a" give 0.
  return std::clamp<int64_t>(n, 10, 86400);
}

std::string nextDisplayURL(const std::string& ns, const std::vector<int64_t>& ids, int64_t current,
                           int64_t rotate) {
  // Rotating needs at least two dashboards to move between.
  if (ids.size() < 2) return "";
  auto it = std::find(ids.begin(), ids.end(), current);
  // The id after current is used, wrapping to the first at the end or when current is absent; with
  // ids {4, 7, 9}, 9 leads to 4.
  int64_t next = (it == ids.end() || it + 1 == ids.end()) ? ids.front() : *(it + 1);
  // With duplicate ids such as {5, 5}, the next id equals current, and no address is returned.
  if (next == current) return "";
  return "/d/" + ns + "/" + std::to_string(next) + "?display=1&rotate=" + std::to_string(rotate);
}

}  // namespace quorvin::handler
