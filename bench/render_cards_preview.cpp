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

#include <nlohmann/json.hpp>

#include "handler/renderer.h"
#include "handler/validator.h"

namespace {

using quorvin::handler::CardRenderer;

const char* const kHostile[] = {
    "</script><script>alert(1)</script>",
    "\"><img src=x onerror=alert(1)>",
    "javascript:alert(1)",
    "A very long text that keeps going well past the width of any card on a dashboard",
    "line\u2028break",
};

// Every text of the value replaced with a hostile one, the shape kept.
nlohmann::json poison(const nlohmann::json& v, size_t& n) {
  if (v.is_string()) return kHostile[n++ % std::size(kHostile)];
  if (v.is_array() || v.is_object()) {
    nlohmann::json out = v;
    for (auto& e : out) e = poison(e, n);
    return out;
  }
  return v;
}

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
  std::ofstream(file, std::ios::binary) << *html;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path out = argc > 1 ? argv[1] : "card-preview";
  std::string dir = argc > 2 ? argv[2] : "templates/cards";
  auto renderer = quorvin::handler::NewCardRenderer(dir);
  if (!renderer) {
    std::fprintf(stderr, "load card templates: %s\n", renderer.error().message().c_str());
    return 1;
  }
  std::filesystem::create_directories(out);
  bool ok = true;
  std::string index = "<!DOCTYPE html><meta charset=\"utf-8\"><title>Cards</title><body style=\"background:#020617;"
                      "color:#94a3b8;font:13px sans-serif\">";
  for (const std::string& type : quorvin::handler::GetCardTypes()) {
    std::string defaults = quorvin::handler::GetCardTypeDefaultData(type);
    size_t n = 0;
    nlohmann::json hostile = poison(nlohmann::json::parse(defaults), n);
    for (const char* key : {"label", "sub", "change", "change_color", "status", "color", "footer", "unit"})
      hostile[key] = kHostile[n++ % std::size(kHostile)];
    ok &= writeCard(*renderer, type, "Preview " + type, defaults, out / (type + ".html"));
    ok &= writeCard(*renderer, type, kHostile[1], hostile.dump(), out / (type + "-hostile.html"));
    index += "<h3>" + type + "</h3>";
    for (const char* variant : {"", "-hostile"})
      for (auto [w, h] : {std::pair{300, 200}, {600, 400}, {900, 600}})
        index += "<iframe src=\"" + type + variant + ".html\" width=\"" + std::to_string(w) + "\" height=\"" +
                 std::to_string(h) + "\" style=\"border:1px solid #334155;margin:4px\"></iframe>";
  }
  std::ofstream(out / "index.html", std::ios::binary) << index;
  return ok ? 0 : 1;
}
