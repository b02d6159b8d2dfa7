#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "handler/register/register_samples.h"
#include "handler/cards/validator.h"

namespace quorvin::handler {
namespace {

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
