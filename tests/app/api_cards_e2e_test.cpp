// Card endpoints through real HTTP: validation, defaults, canonical data,
// placement on creation and the render cache entries they remove.
#include <filesystem>
#include <fstream>

#include "app/api_e2e_fixture.h"

namespace quorvin::apitest {
namespace {

namespace fs = std::filesystem;

class APICards : public APITest {};

TEST_F(APICards, CreationDefaultsAndValidation) {
  TestAccount a = MakeAccount();
  std::string cards = "/api/" + a.ns + "/cards";
  // A clock card with only its type gets an empty title, "{}" as data and an interval of 60.
  auto clock = Call("POST", cards, R"({"type":"clock"})", a.key);
  ASSERT_EQ(clock.status, 201) << clock.body;
  auto c = Body(clock);
  EXPECT_EQ(c["title"], "");
  EXPECT_EQ(c["data_json"], "{}");
  EXPECT_EQ(c["refresh_interval"], 60);

  struct Row {
    std::string body;
    int status;
    std::string error;    // expected error text, when status is not 201
    int64_t refresh = 0;  // expected interval, when 201
  };
  // A positive interval below 15 is raised to 15 (10 becomes 15), while 15 and -5 are kept as
  // given. The data must be a JSON object, so an array or a string holding "{}" is refused. A
  // fractional interval or an empty body is also "invalid JSON".
  const Row rows[] = {
      {R"({"type":"clock","refresh_interval":10})", 201, "", 15},
      {R"({"type":"clock","refresh_interval":-5})", 201, "", -5},
      {R"({"type":"clock","refresh_interval":15})", 201, "", 15},
      {R"({"title":"x"})", 400, "type is required"},
      {R"({"type":"metric","data_json":{"label":"x"}})", 400, "missing required field: value"},
      {R"({"type":"clock","data_json":[1]})", 400, "invalid JSON"},
      {R"({"type":"clock","data_json":"{}"})", 400, "invalid JSON"},
      {R"({"type":"clock","refresh_interval":1.5})", 400, "invalid JSON"},
      {"", 400, "invalid JSON"},
  };
  for (const Row& row : rows) {
    auto r = Call("POST", cards, row.body, a.key);
    SCOPED_TRACE(row.body);
    ASSERT_EQ(r.status, row.status) << r.body;
    if (row.status == 201) EXPECT_EQ(Body(r)["refresh_interval"], row.refresh);
    else EXPECT_EQ(r.body, Err(row.error));
  }
  // Type names are matched with case, so "Metric" is unknown. The error goes on to list the
  // available types, starting with admin-bar-list.
  auto unknown = Call("POST", cards, R"({"type":"Metric"})", a.key);
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(Body(unknown)["error"].get<std::string>().rfind("unknown card type: Metric. Available: admin-bar-list, ", 0),
            0u)
      << unknown.body;
  // Refused creations stored nothing: the clock card and the three above.
  EXPECT_EQ(Body(Call("GET", cards)).size(), 4u);
  // A valid key used on another account's namespace is refused before anything is stored.
  EXPECT_EQ(Call("POST", "/api/" + MakeAccount().ns + "/cards", R"({"type":"clock"})", a.key).body,
            Err("not your namespace"));
}

TEST_F(APICards, DataIsStoredInCanonicalForm) {
  TestAccount a = MakeAccount();
  // The body repeats "value" and mixes number forms, so the test shows how the stored data is
  // normalized.
  auto r = Call("POST", "/api/" + a.ns + "/cards",
                R"({"type":"metric","data_json":{"value":22.0,"label":"a<b","z":{"y":1e2,"x":89.1},"value":7,"big":1e21}})",
                a.key);
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(Body(r)["data_json"], R"({"big":1e+21,"label":"a\u003cb","value":7,"z":{"x":89.1,"y":100}})");
}

TEST_F(APICards, UpdateKeepsDataWithoutDataJSONAndClearsTheCacheEntry) {
  TestAccount a = MakeAccount();
  auto created = Body(Call("POST", "/api/" + a.ns + "/cards",
                           R"({"type":"metric","title":"T","data_json":{"value":1,"label":"L"},"refresh_interval":30})",
                           a.key));
  int64_t id = created["id"];
  std::string item = "/api/" + a.ns + "/cards/" + std::to_string(id);
  // The render cache entry of a card is the file <cache>/<namespace>/<id>.html. It is rewritten as
  // "old" before each write so that its removal can be checked.
  fs::create_directories(cache_->Join(a.ns));
  std::string entry = cache_->Join(a.ns + "/" + std::to_string(id) + ".html");

  std::ofstream(entry) << "old";
  // A PUT with only a title keeps the stored data and the interval of 30.
  auto keep = Call("PUT", item, R"({"title":"New"})", a.key);
  ASSERT_EQ(keep.status, 200) << keep.body;
  EXPECT_EQ(Body(keep)["data_json"], R"({"label":"L","value":1})");
  EXPECT_EQ(Body(keep)["refresh_interval"], 30);
  EXPECT_EQ(Body(keep)["title"], "New");
  EXPECT_FALSE(fs::exists(entry));

  std::ofstream(entry) << "old";
  // A null data_json keeps the stored data. The title is absent, so it becomes empty, and an
  // interval of 0 is stored as 0.
  auto nulled = Call("PUT", item, R"({"data_json":null,"refresh_interval":0})", a.key);
  EXPECT_EQ(Body(nulled)["data_json"], R"({"label":"L","value":1})");
  EXPECT_EQ(Body(nulled)["title"], "");  // an absent title is stored empty
  EXPECT_EQ(Body(nulled)["refresh_interval"], 0);
  EXPECT_FALSE(fs::exists(entry));

  auto changed = Call("PUT", item, R"({"data_json":{"value":2,"label":"M"},"refresh_interval":3})", a.key);
  EXPECT_EQ(Body(changed)["data_json"], R"({"label":"M","value":2})");
  // On update, as on creation, an interval of 3 is raised to 15. The type cannot be changed by a
  // PUT and stays "metric".
  EXPECT_EQ(Body(changed)["refresh_interval"], 15);
  EXPECT_EQ(Body(changed)["type"], "metric");

  // Validation uses the stored type; a refused update changes nothing.
  EXPECT_EQ(Call("PUT", item, R"({"data_json":{"label":"M"}})", a.key).body, Err("missing required field: value"));
  // The refused update checked the data against the stored metric type and changed nothing, since
  // the old data is still returned.
  EXPECT_EQ(Body(Call("GET", item))["data_json"], R"({"label":"M","value":2})");
  EXPECT_EQ(Call("PUT", "/api/" + a.ns + "/cards/424242", "{}", a.key).body, Err("card not found"));

  std::ofstream(entry) << "old";
  // A delete answers 204 with an empty body and removes the card's cache entry.
  auto del = Call("DELETE", item, "", a.key);
  EXPECT_EQ(del.status, 204);
  EXPECT_EQ(del.body, "");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(Call("GET", item).body, Err("card not found"));
  // Deleting an id that names no card succeeds as well.
  EXPECT_EQ(Call("DELETE", item, "", a.key).status, 204);
}

TEST_F(APICards, CreationPlacesAtTheEndWithinTheLimit) {
  TestAccount a = MakeAccount();
  // Three 1x1 cards and then a 2x2 card go onto the board. Cards with dashboard_id 0 or -4 are
  // created but placed nowhere, since the board ends with four placements.
  int64_t board = NewDashboard(a);
  std::string on = R"(,"dashboard_id":)" + std::to_string(board);
  for (int i = 0; i < 3; ++i) NewCard(a, on);
  int64_t fourth = NewCard(a, on + R"(,"size":"2x2")");
  NewCard(a, R"(,"dashboard_id":0)");
  NewCard(a, R"(,"dashboard_id":-4)");
  auto placed = Body(Call("GET", "/api/" + a.ns + "/dashboards/" + std::to_string(board) + "/cards"));
  // Positions count from 0, so the fourth card is at position 3. A card created without a size is
  // placed as 1x1.
  ASSERT_EQ(placed.size(), 4u);
  EXPECT_EQ(placed[3]["card_id"], fourth);
  EXPECT_EQ(placed[3]["position"], 3);
  EXPECT_EQ(placed[3]["size"], "2x2");
  EXPECT_EQ(placed[0]["size"], "1x1");
  EXPECT_EQ(placed[3]["card"]["id"], fourth);

  // A dashboard that does not exist: the database refuses the placement,
  // and the card stays, unplaced.
  auto missing = Call("POST", "/api/" + a.ns + "/cards", R"({"type":"clock","dashboard_id":9999})", a.key);
  // The 500 answer carries the database's FOREIGN KEY error text, but the card row itself is kept.
  EXPECT_EQ(missing.status, 500);
  EXPECT_NE(missing.body.find("FOREIGN KEY"), std::string::npos) << missing.body;

  // Cards 4 to 15 fill the board to its 16 placements.
  for (int i = 4; i < 16; ++i) NewCard(a, on);
  auto over = Call("POST", "/api/" + a.ns + "/cards", R"({"type":"clock")" + on + "}", a.key);
  // The seventeenth creation on a full board is refused with the limit in the message, yet per the
  // count of 20 below its card is still stored.
  EXPECT_EQ(over.status, 403);
  EXPECT_EQ(over.body, Err("card limit reached for this dashboard (16/16)"));
  // 16 placed, 2 never placed, the foreign-key one and the refused one.
  EXPECT_EQ(Body(Call("GET", "/api/" + a.ns + "/cards")).size(), 20u);
}

}  // namespace
}  // namespace quorvin::apitest
