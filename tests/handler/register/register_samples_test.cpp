#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "handler/register/register_samples.h"
#include "handler/cards/validator.h"
#include "handler/pages/dashboard.h"

namespace quorvin::handler {
namespace {

// Every sample is compact JSON that the catalogue accepts for its type, on a
// grid size the dashboard offers.
TEST(SampleCards, CompactAndValid) {
  ASSERT_FALSE(sampleCards().empty());
  for (const SampleCard& s : sampleCards()) {
    SCOPED_TRACE(s.cardType);
    auto data = nlohmann::ordered_json::parse(s.dataJSON, nullptr, false);
    ASSERT_FALSE(data.is_discarded());
    EXPECT_EQ(data.dump(), s.dataJSON);
    EXPECT_TRUE(validateCardTypeString(s.cardType));
    auto valid = validateCardData(s.cardType, nlohmann::json::parse(s.dataJSON));
    EXPECT_TRUE(valid) << valid.error().message();
    EXPECT_FALSE(s.title.empty());
    // Any size but "1x1" that the grid does not offer would fall back to one cell.
    EXPECT_TRUE(s.size == "1x1" || sizeClasses(s.size) != sizeClasses("1x1")) << s.size;
  }
}

// The places of the samples run from 0 without gaps or repeats, whatever
// order the catalogue lists their types in.
TEST(SampleCards, PlacesAreConsecutive) {
  auto samples = sampleCards();
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i].position, static_cast<int>(i)) << samples[i].cardType;
}

}  // namespace
}  // namespace quorvin::handler
