// Renders every card type into static HTML files for a visual review in a
// browser: once with the type's default data and once with hostile texts in
// every text member. Serve the output directory next to static/ so that the
// templates' /static/vendor scripts resolve.
//
//   render_cards_preview [out_dir] [template_dir]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "handler/cards/renderer.h"
#include "handler/cards/validator.h"

namespace {

using quorvin::handler::CardRenderer;

// Texts that are cycled into card data in order, each case looking at how a rendered card handles
// escaping, long text or an unusual line separator.
const char* const kHostile[] = {
    "</script><script>alert(1)</script>",
    "\"><img src=x onerror=alert(1)>",
    "javascript:alert(1)",
    "A very long text that keeps going well past the width of any card on a dashboard",
    "line\u2028break",
};

// Every text of the value replaced with a hostile one, the shape kept.
nlohmann::json poison(const nlohmann::json& v, size_t& n) {
  // The counter n runs over the whole value, so successive strings take successive entries: with
  // five entries the sixth string wraps back to the first. Numbers, booleans and null come back
  // unchanged.
  if (v.is_string()) return kHostile[n++ % std::size(kHostile)];
  if (v.is_array() || v.is_object()) {
    nlohmann::json out = v;
    // Iterating an object yields its values, so keys are kept and only the values are replaced.
    for (auto& e : out) e = poison(e, n);
    return out;
  }
  return v;
}

// Builds a card with only type, title and data set and renders it; on error it prints the file
// name and returns false without writing that file.
bool writeCard(const CardRenderer& r, const std::string& type, const std::string& title, const std::string& data,
               const std::filesystem::path& file) {
  quorvin::model::Card card;
  card.Type = type;
  card.Title = title;
  card.DataJSON = data;
  auto html = r.Render(type, card);
  if (!html) {
    std::fprintf(stderr, "%s: %s\n", file.filename().c_str(), html.error().message().c_str());
    return false;
  }
  // Binary mode writes the rendered bytes unchanged.
  std::ofstream(file, std::ios::binary) << *html;
  return true;
}

// Data as the running system writes it, and lists longer than a card holds.
const std::pair<const char*, const char*> kSamples[] = {
    {"admin-chart",
     R"({"items":[{"value":3,"date":"2026-12-03"},{"value":0,"date":"2026-12-04"},{"value":5,"date":"2026-12-05"},)"
     R"({"value":2,"date":"2026-12-06"},{"value":7,"date":"2026-12-07"},{"value":1,"date":"2026-12-08"},)"
     R"({"value":4,"date":"2026-12-09"},{"value":9,"date":"2026-12-10"},{"value":6,"date":"2026-12-11"},)"
     R"({"value":0,"date":"2026-12-12"},{"value":3,"date":"2026-12-13"},{"value":8,"date":"2026-12-14"},)"
     R"({"value":2,"date":"2026-12-15"},{"value":4,"date":"2026-12-16"}],"label":"Last 14 days"})"},
    {"admin-bar-list",
     R"({"items":[{"name":"metric","value":41},{"name":"line-chart","value":22},{"name":"status","value":17},)"
     R"({"name":"bar-list","value":12},{"name":"clock","value":9},{"name":"weather","value":6},)"
     R"({"name":"map","value":4},{"name":"quote","value":2}],"total":120})"},
    {"admin-metric", R"({"value":"3d 4h 12m","label":"Server Uptime","sub":"All systems healthy"})"},
    {"event-list",
     R"({"label":"Activity","badge":12,"items":[{"color":"emerald","text":"One","time":"1m"},)"
     R"({"color":"rose","text":"Two","time":"2m"},{"color":"amber","text":"Three","time":"3m"},)"
     R"({"color":"sky","text":"Four","time":"4m"},{"color":"indigo","text":"Five","time":"5m"},)"
     R"({"color":"pink","text":"Six","time":"6m"},{"color":"teal","text":"Seven","time":"7m"}]})"},
    {"status",
     R"({"label":"Services","items":[{"name":"API","value":"OK","color":"emerald"},)"
     R"({"name":"DB","value":"OK","color":"emerald"},{"name":"Queue","value":"Slow","color":"amber"},)"
     R"({"name":"Mail","value":"Down","color":"rose"},{"name":"CDN","value":"OK","color":"emerald"}]})"},
    {"line-chart",
     R"({"label":"Traffic","value":"18.2k","change":"-3.1%","change_color":"rose","labels":["1","2","3","4","5"],)"
     R"("datasets":[{"label":"Web","data":[5,8,6,9,7],"borderColor":"sky"},{"label":"App","data":[3,4,6,5,8]}]})"},
    {"progress", R"({"label":"Disk","used":"410","total":"500","unit":"GB"})"},
    {"clock", R"({"timezone":"Asia/Kolkata","show_seconds":true,"label":"Mumbai"})"},
};

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path out = argc > 1 ? argv[1] : "card-preview";
  std::string dir = argc > 2 ? argv[2] : "templates/cards";
  // All card templates are loaded from the directory; if loading fails nothing is written.
  auto renderer = quorvin::handler::NewCardRenderer(dir);
  if (!renderer) {
    std::fprintf(stderr, "load card templates: %s\n", renderer.error().message().c_str());
    return 1;
  }
  std::filesystem::create_directories(out);
  bool ok = true;
  std::string index = "<!DOCTYPE html><meta charset=\"utf-8\"><title>Cards</title><body style=\"background:#020617;"
                      "color:#94a3b8;font:13px sans-serif\">";
  // Each known card type gets a page with its default data and a hostile page.
  for (const std::string& type : quorvin::handler::GetCardTypes()) {
    std::string defaults = quorvin::handler::GetCardTypeDefaultData(type);
    size_t n = 0;
    // parse throws if a type's default data is not valid JSON, which ends the program.
    nlohmann::json hostile = poison(nlohmann::json::parse(defaults), n);
    // These members are set even when the default data lacks them, and n continues from where
    // poison left off, so they take the next hostile texts in turn.
    for (const char* key : {"label", "sub", "change", "change_color", "status", "color", "footer", "unit"})
      hostile[key] = kHostile[n++ % std::size(kHostile)];
    // Combining with &= lets every page still be written after a failure, while the exit status
    // becomes 1.
    ok &= writeCard(*renderer, type, "Preview " + type, defaults, out / (type + ".html"));
    ok &= writeCard(*renderer, type, kHostile[1], hostile.dump(), out / (type + "-hostile.html"));
    index += "<h3>" + type + "</h3>";
    // Each page is shown in three iframe sizes so a layout can be checked at narrow and wide
    // widths.
    for (const char* variant : {"", "-hostile"})
      for (auto [w, h] : {std::pair{300, 200}, {600, 400}, {900, 600}})
        index += "<iframe src=\"" + type + variant + ".html\" width=\"" + std::to_string(w) + "\" height=\"" +
                 std::to_string(h) + "\" style=\"border:1px solid #334155;margin:4px\"></iframe>";
  }
  // Sample pages use fixed data, with lists longer than a card holds, and have no hostile variant.
  for (const auto& [type, data] : kSamples) {
    std::string name = std::string(type) + "-sample";
    ok &= writeCard(*renderer, type, "Sample " + std::string(type), data, out / (name + ".html"));
    index += "<h3>" + name + "</h3>";
    for (auto [w, h] : {std::pair{300, 200}, {600, 400}, {900, 600}})
      index += "<iframe src=\"" + name + ".html\" width=\"" + std::to_string(w) + "\" height=\"" +
               std::to_string(h) + "\" style=\"border:1px solid #334155;margin:4px\"></iframe>";
  }
  // The index is written last, after every page it links to.
  std::ofstream(out / "index.html", std::ios::binary) << index;
  return ok ? 0 : 1;
}
