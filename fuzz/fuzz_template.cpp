// Fuzz target: the card templates of templates/cards rendered with hostile
// card data (any JSON, any type name), and the template parser on hostile
// template text.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "handler/cards/renderer.h"
#include "model/card.h"
#include "platform/tmpl/template.h"

// Each seed's first line is a card type and the rest is card data JSON. The values carry markup,
// out-of-range numbers, wrong types and deep nesting. The seed starting "#" is template text
// instead.
std::vector<std::string> FuzzSeeds() {
  return {"metric\n{\"value\":42,\"label\":\"CPU <b>\",\"change\":-3.5,\"unit\":\"%\"}",
          "line-chart\n{\"labels\":[\"a\",\"b\"],\"datasets\":[{\"label\":\"x\",\"data\":[1,2]}]}",
          "bar-list\n{\"items\":[{\"label\":\"</script>\",\"value\":1e308}]}",
          "map\n{\"lat\":\"x\",\"lng\":null,\"markers\":[{}]}", "stream\n{\"url\":\"javascript:alert(1)\"}",
          "clock\n{\"timezone\":\"\\u2028\"}", "calendar\n{\"events\":[{\"date\":\"2026-13-45\"}]}",
          "weather\n{}", "quote\n[]", "status\n{\"items\":[[[[[]]]]]}",
          "#{{define \"a\"}}{{.}}{{end}}{{template \"a\" .}}{{range $i, $e := .}}{{$i}}{{end}}"};
}

std::vector<std::string> FuzzTokens() {
  return {"{\"a\":", "[", "]", "}", "\"<script>\"", "1e999", "null", "{{", "}}", "{{range .}}", "{{end}}",
          "{{template \"x\" .}}", "{{define \"x\"}}", "{{if", "{{with", "{{block \"b\" .}}", "<a href=\"", "<script>"};
}

namespace {

// The renderer is loaded once, from the directory in QUORVIN_FUZZ_TEMPLATES or else
// "templates/cards" relative to the working directory. A load failure aborts, since every card
// input needs the renderer. The loaded renderer is moved into an object that is never freed.
const quorvin::handler::CardRenderer* Renderer() {
  static const quorvin::handler::CardRenderer* r = [] {
    const char* dir = std::getenv("QUORVIN_FUZZ_TEMPLATES");
    auto loaded = quorvin::handler::NewCardRenderer(dir != nullptr ? dir : "templates/cards");
    if (!loaded) {
      std::fprintf(stderr, "fuzz: cannot load card templates: %s\n", loaded.error().message().c_str());
      std::abort();
    }
    return new quorvin::handler::CardRenderer(std::move(*loaded));
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // A leading '#' selects template mode. The template, named "fuzz", is executed on the string
  // "<x>" only when parsing succeeds.
  if (text.starts_with("#")) {
    // Template text: parse it and run it on a small value.
    auto t = quorvin::tmpl::Template::Parse("fuzz", text.substr(1));
    if (t) (void)t->Execute(quorvin::tmpl::Value(std::string("<x>")));
    return 0;
  }
  // Otherwise the type is the text up to the first newline and the data is the rest. For example,
  // "quote\n[]" gives type "quote" and data "[]". With no newline, the whole input is the type and
  // the data is "{}".
  size_t nl = text.find('\n');
  quorvin::model::Card card;
  card.ID = 7;
  card.Type = std::string(text.substr(0, nl));
  // The title carries markup too, so escaping is exercised in a field other than the data.
  card.Title = "T<i>";
  card.DataJSON = nl == std::string_view::npos ? "{}" : std::string(text.substr(nl + 1));
  card.RefreshInterval = 30;
  (void)Renderer()->Render(card.Type, card);
  return 0;
}
