/*
 * Checks how the FromBody functions decode request bodies into the model request types. Keys match
 * ignoring case, with fixed rules when several keys match. Null counts as absent, and only the
 * first JSON value is read. A wrong type, a fraction, an exponent, an integer that overflows, or
 * malformed or empty text is refused.
 */
#include <gtest/gtest.h>

#include "model/requests.h"

namespace quorvin::model {
namespace {

TEST(RequestBodies, CreateDashboardMatchesKeysIgnoringCase) {
  // Keys in any letter case fill the same members.
  auto r = CreateDashboardRequest::FromBody(R"({"NAME":"Sales","Bg_Color":"ocean","refresh_interval":30})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Name, "Sales");
  EXPECT_EQ(r->BgColor, "ocean");
  EXPECT_EQ(r->RefreshInterval, 30);
  // Only the first JSON value is read; the word null is an empty record.
  auto trailing = CreateDashboardRequest::FromBody(R"({"name":"a"} {"name":"b"})");
  ASSERT_TRUE(trailing);
  EXPECT_EQ(trailing->Name, "a");
  // null as the whole body decodes to a record with default members, here an empty name.
  auto null = CreateDashboardRequest::FromBody("null");
  ASSERT_TRUE(null);
  EXPECT_EQ(null->Name, "");
}

// Optional members stay unset for both an explicit null and a missing key.
TEST(RequestBodies, UpdateDashboardNullMeansAbsent) {
  for (const char* body : {R"({"name":null})", "{}"}) {
    auto r = UpdateDashboardRequest::FromBody(body);
    ASSERT_TRUE(r) << body;
    EXPECT_FALSE(r->Name) << body;
    EXPECT_FALSE(r->RefreshInterval) << body;
  }
  // An empty string and zero are set values, distinct from absent ones.
  auto r = UpdateDashboardRequest::FromBody(R"({"name":"","refresh_interval":0})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Name, "");
  EXPECT_EQ(r->RefreshInterval, 0);
}

TEST(RequestBodies, CardRequestsCarryTheDataObject) {
  // data_json must be an object and is kept as a JSON value.
  auto c = CreateCardRequest::FromBody(
      R"({"type":"metric","title":"T","data_json":{"value":12,"n":{"x":1}},"dashboard_id":4,"size":"2x1"})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Type, "metric");
  ASSERT_TRUE(c->DataJSON);
  // Numbers come back as floating point, and encoding sorts object keys, so n is written before
  // value and 12 keeps no fraction.
  EXPECT_TRUE((*c->DataJSON)["value"].is_number_float());
  EXPECT_EQ(json::Encode(*c->DataJSON).value(), R"({"n":{"x":1},"value":12})");
  EXPECT_EQ(c->DashboardID, 4);
  EXPECT_EQ(c->Size, "2x1");
  // A null data_json leaves it unset, and a missing title becomes the empty string.
  auto u = UpdateCardRequest::FromBody(R"({"data_json":null})");
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->DataJSON);
  EXPECT_FALSE(u->RefreshInterval);
  EXPECT_EQ(u->Title, "");
}

TEST(RequestBodies, ReorderEntries) {
  // Keys inside each entry also match ignoring case, so CARD_ID fills CardID, and a missing size
  // is empty.
  auto r = ReorderCardsRequest::FromBody(
      R"({"cards":[{"card_id":3,"position":1},{"CARD_ID":4,"position":0,"size":"2x2"}]})");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->Cards);
  ASSERT_EQ(r->Cards->size(), 2u);
  EXPECT_EQ((*r->Cards)[0].CardID, 3);
  EXPECT_EQ((*r->Cards)[0].Size, "");
  EXPECT_EQ((*r->Cards)[1].CardID, 4);
  EXPECT_EQ((*r->Cards)[1].Size, "2x2");
  // A null cards member leaves the list unset instead of making an empty one.
  auto none = ReorderCardsRequest::FromBody(R"({"cards":null})");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Cards);
}

TEST(RequestBodies, InvalidBodies) {
  // Each case records whether FromBody succeeded, and every one must fail. A position must be a
  // JSON integer without fraction or exponent that fits a signed 64-bit value; 9223372036854775808
  // is one above the largest. An empty body fails even though the word null succeeds.
  struct Case { const char* what; bool ok; } cases[] = {
      {"move position 1.5", MoveCardRequest::FromBody(R"({"position":1.5})").has_value()},
      {"move position \"1\"", MoveCardRequest::FromBody(R"({"position":"1"})").has_value()},
      {"move position 1e2", MoveCardRequest::FromBody(R"({"position":1e2})").has_value()},
      {"attach position beyond 64 bits",
       AttachCardRequest::FromBody(R"({"position":9223372036854775808})").has_value()},
      {"attach empty body", AttachCardRequest::FromBody("").has_value()},
      {"attach malformed", AttachCardRequest::FromBody("{").has_value()},
      {"attach size object", AttachCardRequest::FromBody(R"({"size":{}})").has_value()},
      {"dashboard array body", CreateDashboardRequest::FromBody("[]").has_value()},
      {"dashboard name array", CreateDashboardRequest::FromBody(R"({"name":["x"]})").has_value()},
      {"card data array", CreateCardRequest::FromBody(R"({"data_json":[1]})").has_value()},
      {"card data string", UpdateCardRequest::FromBody(R"({"data_json":"{}"})").has_value()},
      {"cards object", ReorderCardsRequest::FromBody(R"({"cards":{}})").has_value()},
      {"cards entry text", ReorderCardsRequest::FromBody(R"({"cards":["x"]})").has_value()},
      {"cards entry bad id", ReorderCardsRequest::FromBody(R"({"cards":[{"card_id":"3"}]})").has_value()},
  };
  for (auto& c : cases) EXPECT_FALSE(c.ok) << c.what;
}

TEST(RequestBodies, SeveralMatchingKeys) {
  // Each body pairs with the position that must win.
  struct Case { const char* body; int64_t position; } cases[] = {
      // An exact match is preferred to keys that differ in case, wherever it stands.
      {R"({"position":1,"Position":2,"size":""})", 1},
      {R"({"POSITION":2,"position":1})", 1},
      // Among keys that match only ignoring case, the later wins.
      {R"({"Position":1,"POSITION":2})", 2},
      // The same key twice: the later value.
      {R"({"position":1,"position":2})", 2},
  };
  for (const auto& c : cases) {
    auto m = MoveCardRequest::FromBody(c.body);
    ASSERT_TRUE(m) << c.body;
    EXPECT_EQ(m->Position, c.position) << c.body;
  }
}

}  // namespace
}  // namespace quorvin::model
