// Placement endpoints through real HTTP, including the card limit under
// concurrent placements.
#include <atomic>
#include <thread>

#include "app/api_e2e_fixture.h"

namespace quorvin::apitest {
namespace {

// No helpers are added. Each test makes its own accounts, so tests sharing one server do not see
// each other's cards.
class APILayout : public APITest {};

TEST_F(APILayout, AttachMoveReorderDetach) {
  TestAccount a = MakeAccount();
  int64_t board = NewDashboard(a);
  int64_t c1 = NewCard(a), c2 = NewCard(a);
  std::string base = "/api/" + a.ns + "/dashboards/" + std::to_string(board) + "/cards";
  auto at = [&](int64_t card) { return base + "/" + std::to_string(card); };

  // An empty body is not JSON. "{}" is the smallest body that attaches, with default position and
  // size.
  EXPECT_EQ(Call("POST", at(c1), "", a.key).body, Err("invalid JSON"));
  auto attached = Call("POST", at(c1), "{}", a.key);
  EXPECT_EQ(attached.status, 201);
  EXPECT_EQ(attached.body, "{\"attached\":true}\n");
  EXPECT_EQ(Call("POST", at(c2), R"({"position":5,"size":"2x1"})", a.key).status, 201);
  auto twice = Call("POST", at(c1), "{}", a.key);
  // A second attach of the same card answers 500 with the database's UNIQUE message in the body;
  // an unknown card gives the FOREIGN KEY message below.
  EXPECT_EQ(twice.status, 500);
  EXPECT_NE(twice.body.find("UNIQUE"), std::string::npos) << twice.body;
  auto ghost = Call("POST", at(777), "{}", a.key);
  EXPECT_EQ(ghost.status, 500);
  EXPECT_NE(ghost.body.find("FOREIGN KEY"), std::string::npos) << ghost.body;
  EXPECT_EQ(Call("POST", at(c1), "{}", MakeAccount().key).body, Err("not your namespace"));

  // Listing needs no key. c1 was attached with {}, so it holds position 0 and size "1x1".
  auto list = Body(Call("GET", base));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["card_id"], c1);
  EXPECT_EQ(list[0]["position"], 0);
  EXPECT_EQ(list[0]["size"], "1x1");
  EXPECT_EQ(list[1]["size"], "2x1");

  // A move with {} stores position 0 and the empty size.
  EXPECT_EQ(Call("PUT", at(c2), "{}", a.key).body, "{\"updated\":true}\n");
  EXPECT_EQ(Call("PUT", at(c1), R"({"position":9,"size":"1x2"})", a.key).status, 200);
  // A PUT for a card that has no placement on this dashboard still answers 200.
  EXPECT_EQ(Call("PUT", at(4242), R"({"position":1})", a.key).status, 200);  // no placement: no change
  list = Body(Call("GET", base));
  // The listing is in position order: c2 now at 0 comes before c1 at 9.
  EXPECT_EQ(list[0]["card_id"], c2);
  EXPECT_EQ(list[0]["size"], "");
  EXPECT_EQ(list[1]["position"], 9);

  std::string reorder = "/api/" + a.ns + "/dashboards/" + std::to_string(board) + "/reorder";
  // A missing, null or empty cards array all give the same refusal.
  for (std::string empty : {"{}", R"({"cards":null})", R"({"cards":[]})"})
    EXPECT_EQ(Call("PUT", reorder, empty, a.key).body, Err("cards array is required")) << empty;
  // card_id given as a string is refused as invalid JSON, so item members must have the right JSON
  // types.
  EXPECT_EQ(Call("PUT", reorder, R"({"cards":[{"card_id":"1"}]})", a.key).body, Err("invalid JSON"));
  // The item for card 999, which is not on the dashboard, does not make the request fail.
  auto re = Call("PUT", reorder,
                 "{\"cards\":[{\"card_id\":" + std::to_string(c1) + ",\"position\":1},{\"card_id\":" +
                     std::to_string(c2) + ",\"position\":2,\"size\":\"2x2\"},{\"card_id\":999,\"position\":0}]}",
                 a.key);
  EXPECT_EQ(re.body, "{\"updated\":true}\n");
  list = Body(Call("GET", base));
  EXPECT_EQ(list[0]["card_id"], c1);
  EXPECT_EQ(list[0]["size"], "1x2");  // no size given: kept
  EXPECT_EQ(list[1]["size"], "2x2");

  // Detaching answers 204 with an empty body. Detaching a card that is no longer placed answers
  // 204 as well.
  auto det = Call("DELETE", at(c1), "", a.key);
  EXPECT_EQ(det.status, 204);
  EXPECT_EQ(det.body, "");
  EXPECT_EQ(Call("DELETE", at(c1), "", a.key).status, 204);
  EXPECT_EQ(Body(Call("GET", base)).size(), 1u);
  EXPECT_EQ(Call("GET", "/api/" + a.ns + "/cards/" + std::to_string(c1)).status, 200);  // the card stays
  // A dashboard id that does not exist lists as JSON null, not as an error.
  EXPECT_EQ(Call("GET", "/api/" + a.ns + "/dashboards/31337/cards").body, "null\n");
}

TEST_F(APILayout, CardLimitPerDashboardAndForAdministrators) {
  TestAccount a = MakeAccount();
  int64_t board = NewDashboard(a);
  std::string on = R"(,"dashboard_id":)" + std::to_string(board);
  // Sixteen cards are created straight onto the board, which fills the limit of 16 named in the
  // refusal message.
  for (int i = 0; i < 16; ++i) NewCard(a, on);
  int64_t spare = NewCard(a);
  std::string path = "/api/" + a.ns + "/dashboards/" + std::to_string(board) + "/cards/" + std::to_string(spare);
  auto r = Call("POST", path, "{}", a.key);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, Err("card limit reached for this dashboard (16/16)"));
  // An administrator places a 17th card on the same dashboard.
  TestAccount admin = MakeAccount("admin");
  // The administrator's key is accepted on another account's namespace and places a card past that
  // account's limit.
  EXPECT_EQ(Call("POST", path, "{}", admin.key).status, 201);
  EXPECT_EQ(Body(Call("GET", "/api/" + a.ns + "/dashboards/" + std::to_string(board) + "/cards")).size(), 17u);
}

// Simultaneous placements on a dashboard with one free slot: exactly one
// lands, the others get the limit message.
TEST_F(APILayout, ConcurrentPlacementsKeepTheLimit) {
  TestAccount a = MakeAccount();
  int64_t board = NewDashboard(a);
  std::string on = R"(,"dashboard_id":)" + std::to_string(board);
  for (int i = 0; i < 15; ++i) NewCard(a, on);
  constexpr int kRequests = 8;
  std::vector<int64_t> spare;
  // All spare cards are created before any thread starts, so only the placements race for the last
  // free slot.
  for (int i = 0; i < kRequests; ++i) spare.push_back(NewCard(a));
  std::atomic<int> placed{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      auto r = Call("POST",
                    "/api/" + a.ns + "/dashboards/" + std::to_string(board) + "/cards/" + std::to_string(spare[i]),
                    "{}", a.key);
      if (r.status == 201) ++placed;
      // A refusal counts only with the exact limit message. Any other failure counts in neither
      // total, so the two checks below catch it.
      if (r.status == 403 && r.body == Err("card limit reached for this dashboard (16/16)")) ++refused;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(placed.load(), 1);
  EXPECT_EQ(refused.load(), kRequests - 1);
  // The dashboard ends with exactly 16 cards, so no racing placement got past the limit.
  EXPECT_EQ(Body(Call("GET", "/api/" + a.ns + "/dashboards/" + std::to_string(board) + "/cards")).size(), 16u);
}

}  // namespace
}  // namespace quorvin::apitest
