#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "handler/register/register_samples.h"
#include "handler/cards/validator.h"

namespace quorvin::handler {
namespace {

TEST(SampleCards, ExactRowsInPositionOrder) {
  struct Row {
    std::string_view type, title, data, size;
  };
  const Row want[] = {
      {"metric", "CPU Usage",
       R"({"label":"CPU Usage","value":"42%","status":"Stable","bars":[{"h":8,"a":0.4},{"h":12,"a":0.6},{"h":16,"a":0.8},{"h":10,"a":0.5},{"h":14,"a":0.7}]})",
       "1x1"},
      {"progress", "Memory", R"({"label":"Memory","used":"14.2","total":"32","unit":"GB","pct":44})", "1x1"},
      {"weather", "Weather", R"({"temp":24,"condition":"Partly Cloudy","high":28,"low":19})", "1x1"},
      {"quote", "Daily Quote", R"({"text":"Simplicity is the ultimate sophistication.","author":"Leonardo da Vinci"})",
       "2x1"},
      {"map", "Location",
       R"({"lat":37.7749,"lng":-122.4194,"zoom":13,"markers":[{"lat":37.7749,"lng":-122.4194,"label":"HQ","color":"#38bdf8"},{"lat":37.7849,"lng":-122.4094,"label":"Office","color":"#34d399"}]})",
       "2x2"},
      {"stream", "Live Stream",
       R"({"url":"https://test-streams.mux.dev/x36xhzz/x36xhzz.m3u8","muted":true,"autoplay":true,"controls":true})",
       "2x2"},
      {"embed", "Euronews Live",
       R"({"url":"https://www.youtube.com/channel/UCSrZ3UV4jOidv8ppoVuvW9Q/live","autoplay":true,"muted":true,"controls":true})",
       "2x2"},
      {"clock", "Server Time", R"({"timezone":"UTC","show_seconds":false,"label":"Server Time"})", "1x1"},
  };
  auto got = sampleCards();
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].cardType, want[i].type);
    EXPECT_EQ(got[i].title, want[i].title);
    EXPECT_EQ(got[i].dataJSON, want[i].data);
    EXPECT_EQ(got[i].size, want[i].size);
  }
}

// Every sample is compact JSON that the catalogue accepts for its type.
TEST(SampleCards, CompactAndValid) {
  for (const SampleCard& s : sampleCards()) {
    SCOPED_TRACE(s.cardType);
    auto data = nlohmann::ordered_json::parse(s.dataJSON, nullptr, false);
    ASSERT_FALSE(data.is_discarded());
    EXPECT_EQ(data.dump(), s.dataJSON);
    EXPECT_TRUE(validateCardTypeString(s.cardType));
    auto valid = validateCardData(s.cardType, nlohmann::json::parse(s.dataJSON));
    EXPECT_TRUE(valid) << valid.error().message();
  }
}

}  // namespace
}  // namespace quorvin::handler
