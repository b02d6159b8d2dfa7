/*
 * Builds a map of card templates from the .html files of one directory and renders a stored card
 * through the template of its type. NewCardRenderer lists the directory in name order, parses each
 * template with the card helper functions, and fails on the first unreadable or invalid file.
 * Render parses the card's data JSON and builds a record of Title, Type, Data, History and Change.
 * It runs the template on that record and passes the HTML to insertRefresh, which adds a refresh
 * meta tag before the closing head tag when the card's interval is positive.
 */
#include "platform/file.h"
#include "handler/cards/renderer.h"

#include <algorithm>
#include <filesystem>
#include <vector>
#include <nlohmann/json.hpp>

#include "handler/cards/renderer_funcs.h"
#include "model/refresh.h"
#include "platform/text.h"
#include "platform/json/writer.h"

namespace quorvin::handler {

namespace fs = std::filesystem;

namespace {


// A directory entry as the listing reports it: symbolic links are not
// followed, so only a real directory counts as one.
struct Entry {
  std::string name;
  bool is_dir = false;
};

// The entries of dir sorted by name.
Result<std::vector<Entry>> listDir(const std::string& dir) {
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Fail("open " + dir + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Fail("readdirent " + dir + ": " + ec.message());
    std::error_code type_ec;
    // is_directory follows links, so the symlink test excludes a link to a directory. An error
    // from either query leaves the entry counted as a non-directory.
    bool is_dir = it->is_directory(type_ec) && !it->is_symlink(type_ec);
    entries.push_back({it->path().filename().string(), is_dir});
  }
  // If a failed increment leaves the iterator at the end, the loop exits without its inner check,
  // so ec is tested again here.
  if (ec) return Fail("readdirent " + dir + ": " + ec.message());
  // Sorting by name makes the load order, and so which failing file is reported, the same on every
  // system.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// Parses data_json into the table the templates see; the text null is an
// empty table.
Result<tmpl::Value> parseCardData(const std::string& data_json) {
  auto parsed = json::Parse(data_json);
  if (!parsed) return Wrapped("invalid card data JSON", parsed.error());
  // A data text of null becomes an empty table, so templates can still look up members and get
  // nothing.
  if (parsed->is_null()) return tmpl::Value(tmpl::Table{});
  if (!parsed->is_object())
    return Wrapped("invalid card data JSON",
                   Error(std::string("json: cannot unmarshal ") + parsed->type_name() + " into an object"));
  return tmpl::FromJSON(*parsed);
}

}  // namespace

Result<CardRenderer> NewCardRenderer(const std::string& dir) {
  auto entries = listDir(dir);
  if (!entries) return Fail(entries.error());
  tmpl::FuncMap funcs = cardTemplateFuncs();
  CardRenderer renderer;
  for (const Entry& e : *entries) {
    constexpr std::string_view kExt = ".html";
    // Only regular names with the suffix count: "metric.html" registers type "metric".
    if (e.is_dir || !e.name.ends_with(kExt)) continue;
    std::string type = e.name.substr(0, e.name.size() - kExt.size());
    auto text = ReadFile((fs::path(dir) / e.name).string());
    if (!text) return Wrapped("parse template " + type, text.error());
    auto t = tmpl::Template::Parse(e.name, *text, funcs);
    if (!t) return Wrapped("parse template " + type, t.error());
    // Names within one directory are unique, so each type is inserted once.
    renderer.templates.insert_or_assign(std::move(type), std::move(*t));
  }
  return renderer;
}

Result<std::string> CardRenderer::Render(std::string_view card_type, const model::Card& card) const {
  // An empty feed gives the template an empty History list and an empty Change text.
  return Render(card_type, card, CardFeedView{});
}

Result<std::string> CardRenderer::Render(std::string_view card_type, const model::Card& card,
                                         const CardFeedView& feed) const {
  // The transparent std::less<> comparator lets the string_view be looked up without building a
  // std::string.
  auto it = templates.find(card_type);
  if (it == templates.end()) return Fail("unknown card type: " + std::string(card_type));
  auto data = parseCardData(card.DataJSON);
  if (!data) return Fail(data.error());
  tmpl::Value view = tmpl::Value::Record({
      {"Title", tmpl::Value(card.Title)},
      {"Type", tmpl::Value(std::string(card_type))},
      {"Data", std::move(*data)},
      {"History", tmpl::Value(tmpl::List(feed.History.begin(), feed.History.end()))},
      {"Change", tmpl::Value(feed.Change)},
  });
  auto html = it->second.Execute(view);
  if (!html) return Fail(html.error());
  return insertRefresh(std::move(*html), card.RefreshInterval);
}

bool CardRenderer::HasTemplate(std::string_view card_type) const { return templates.contains(card_type); }

std::string insertRefresh(std::string html, int64_t interval) {
  if (interval <= 0) return html;
  interval = model::RaiseShortInterval(interval);
  // The literal's array end includes its terminating NUL, so one character is dropped to search
  // for the seven visible ones. Matching folds ASCII case, so "</HEAD>" also matches.
  auto at = std::search(html.begin(), html.end(), std::begin("</head>"), std::end("</head>") - 1,
                        [](char a, char b) { return AsciiEqualFold(a, b); });
  // An interval above zero still changes nothing when no closing head tag is found.
  if (at == html.end()) return html;
  std::string meta = "<meta http-equiv=\"refresh\" content=\"" + std::to_string(interval) + "\">";
  // Inserting at the match offset places the tag inside head, just before its closing tag.
  html.insert(static_cast<size_t>(at - html.begin()), meta);
  return html;
}

}  // namespace quorvin::handler
