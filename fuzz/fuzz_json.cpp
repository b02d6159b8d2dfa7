// Fuzz target: the JSON reader (whole values and request bodies) and the
// encoder on whatever it accepted.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"
#include "platform/json/writer.h"

std::vector<std::string> FuzzSeeds() {
  return {R"({"name":"Board","bg_color":"midnight","refresh_interval":60})",
          R"({"type":"metric","title":"CPU","data_json":{"value":42,"label":"CPU %","values":[1,2.5,-3e10]}})",
          R"({"cards":[{"card_id":1,"position":0},{"card_id":2,"position":1}]})",
          R"(["\u00e9\ud83d\ude00",true,false,null,1e308,-0.0,18446744073709551615])", "{} trailing", "null"};
}

std::vector<std::string> FuzzTokens() {
  return {"[", "]", "{", "}", "{\"a\":", ",", ":", "\"", "\\u", "\\ud800", "1e999", "-", "null", "true",
          "18446744073709551616", "0.000001", "\"data_json\":", "\"cards\":["};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvin::json;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The whole text is parsed as one value. Only a value the parser accepted is encoded again, so
  // the encoder sees only parser output.
  if (auto v = Parse(text)) (void)Encode(*v);
  // The same bytes are read as a request body object. Each accessor is tried with a field name
  // from the seeds, whether or not the field exists or has that type.
  if (auto r = ObjectReader::Parse(text)) {
    int64_t n = 0;
    std::string s;
    std::optional<Value> obj;
    std::optional<std::vector<ObjectReader>> list;
    (void)r->Int("refresh_interval", n);
    (void)r->Text("name", s);
    // A present data_json object is encoded. Each item of "cards" has its card_id read, which
    // exercises readers built on a nested list.
    if (r->Object("data_json", obj) && obj) (void)Encode(*obj);
    if (r->Objects("cards", list) && list)
      for (const auto& item : *list) (void)item.Int("card_id", n);
  }
  return 0;
}
