// Feeding cards against the real server: batches, merge patches, entity
// tags, value history and stale cards.
#include <thread>

#include "app/api_e2e_fixture.h"
#include "db/namespace_db.h"

namespace quorvin::apitest {
namespace {

// Adds helpers for metric cards. Only creation and Patch send the account's key; Data, Tag and
// History read with a keyless GET.
class FeedAPITest : public APITest {
 protected:
  // A metric card with the given value; returns its id.
  static int64_t NewMetric(const TestAccount& a, const std::string& value, const std::string& extra = "") {
    // The value is spliced in as a JSON string and extra goes straight after it inside data_json,
    // so extra must begin with a comma. For example, value "40%" with extra ,"change":"+1" gives
    // data_json {"label":"L","value":"40%","change":"+1"}.
    auto r = Call("POST", "/api/" + a.ns + "/cards",
                  R"({"type":"metric","title":"M","data_json":{"label":"L","value":")" + value + "\"" + extra + "}}",
                  a.key);
    EXPECT_EQ(r.status, 201) << r.body;
    // There is no is_object check here, unlike NewCard in APITest, so this relies on the creation
    // answer being a JSON object.
    return Body(r).value("id", int64_t{0});
  }
  static nlohmann::json Data(const TestAccount& a, int64_t id) {
    auto r = Call("GET", "/api/" + a.ns + "/cards/" + std::to_string(id));
    // The card answer carries data_json as a string holding JSON, so it is parsed a second time. A
    // missing member falls back to the text "null", which parses to JSON null.
    return nlohmann::json::parse(Body(r).value("data_json", std::string("null")));
  }
  static std::string Tag(const TestAccount& a, int64_t id) {
    // The ETag header of a plain GET stands for the card's current version. Write answers and
    // If-Match values are compared against it.
    return Call("GET", "/api/" + a.ns + "/cards/" + std::to_string(id)).Header("ETag");
  }
  static HttpResponse Patch(const TestAccount& a, int64_t id, const std::string& body, Headers h = {}) {
    // The merge-patch content type is appended after any caller headers. A PATCH sent as
    // application/json is refused with 415, as checked further down.
    h.emplace_back("Content-Type", "application/merge-patch+json");
    return Call("PATCH", "/api/" + a.ns + "/cards/" + std::to_string(id), body, a.key, h);
  }
  static std::vector<double> History(const TestAccount& a, int64_t id, const std::string& query = "") {
    // query is appended verbatim, so it must start with "?", as in "?limit=2".
    auto r = Call("GET", "/api/" + a.ns + "/history/" + std::to_string(id) + query);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<double> out;
    auto body = Body(r);
    // Only each point's value is kept, in the order the server lists them; the expectations below
    // read that order as oldest first.
    for (const auto& p : body["points"]) out.push_back(p["value"].get<double>());
    return out;
  }
};

// Each refused batch must leave both cards exactly as NewMetric created them, whichever item is at
// fault.
TEST_F(FeedAPITest, BatchIsAllOrNothingAndNamesEveryItemAtFault) {
  auto a = MakeAccount();
  int64_t m1 = NewMetric(a, "1"), m2 = NewMetric(a, "2");
  std::string batch = "/api/" + a.ns + "/batch";
  // Builds one batch item {"id":N,"data_json":...}; data is raw JSON text and is inserted
  // unchecked.
  auto upd = [](int64_t id, const std::string& data) {
    return R"({"id":)" + std::to_string(id) + R"(,"data_json":)" + data + "}";
  };
  // When error is empty, only the status is checked. This covers the cases whose message text is
  // not pinned down.
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"invalid data in the second item",
       R"({"updates":[)" + upd(m1, R"({"label":"L","value":"9"})") + "," + upd(m2, R"({"label":"L"})") + "]}", 400,
       "update 1 (card " + std::to_string(m2) + "): missing required field: value"},
      {"unknown card", R"({"updates":[)" + upd(m1, R"({"label":"L","value":"9"})") + "," + upd(9999, "{}") + "]}", 404,
       "update 1 (card 9999): card not found"},
      {"stale tag",
       R"({"updates":[)" + upd(m1, R"({"label":"L","value":"9"})") + R"(,{"id":)" + std::to_string(m2) +
           R"(,"if_match":"\"1-7\"","data_json":{"label":"L","value":"9"}}]})",
       412, ""},
      {"same card twice",
       R"({"updates":[)" + upd(m1, R"({"label":"L","value":"9"})") + "," + upd(m1, R"({"label":"L","value":"8"})") + "]}",
       400, "update 1 (card " + std::to_string(m1) + "): card appears more than once in the batch"},
      {"bad expected interval", R"({"updates":[)" + upd(m1, R"({"label":"L","value":"9","expected_interval":-1})") + "]}",
       400, ""},
      {"no updates", R"({"updates":[]})", 400, ""},
      {"not JSON", R"({"updates":)", 400, ""},
  };
  for (const Case& c : cases) {
    auto r = Call("POST", batch, c.body, a.key);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(Body(r).value("error", ""), c.error) << c.name;
    }
    // This is checked after every case. A batch that wrote the valid first item before refusing
    // the second would show "9" here.
    EXPECT_EQ(Data(a, m1)["value"], "1") << c.name;  // nothing written
    EXPECT_EQ(Data(a, m2)["value"], "2") << c.name;
  }
  // Every item's outcome is listed: the valid first one, the refused second.
  auto r = Call("POST", batch, cases[0].body, a.key);
  // Resending the first case shows per-item results even though the whole batch was refused. The
  // refused item's error is the bare message, without the "update 1 (card N): " prefix of the
  // top-level error.
  auto results = Body(r)["results"];
  ASSERT_EQ(results.size(), 2u) << r.body;
  EXPECT_TRUE(results[0]["ok"].get<bool>());
  EXPECT_FALSE(results[1]["ok"].get<bool>());
  EXPECT_EQ(results[1]["error"], "missing required field: value");

  // A valid batch writes every card, keeps absent titles, and tags each.
  std::string ok = R"({"updates":[{"id":)" + std::to_string(m1) +
                   R"(,"title":"New","data_json":{"label":"L","value":"11"}},)" + upd(m2, R"({"label":"L","value":"22"})") + "]}";
  // m1 gets a new title and m2 none. m2 then still reads "M" from NewMetric, which shows that an
  // absent title is left untouched.
  r = Call("POST", batch, ok, a.key);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Body(r)["updated"], 2);
  // Each result's etag equals what a later GET reports, so a client can use it directly as its
  // next If-Match.
  EXPECT_EQ(Body(r)["results"][1]["etag"], Tag(a, m2));
  EXPECT_EQ(Data(a, m1)["value"], "11");
  EXPECT_EQ(Data(a, m2)["value"], "22");
  auto card1 = Body(Call("GET", "/api/" + a.ns + "/cards/" + std::to_string(m1)));
  auto card2 = Body(Call("GET", "/api/" + a.ns + "/cards/" + std::to_string(m2)));
  EXPECT_EQ(card1["title"], "New");
  EXPECT_EQ(card2["title"], "M");
}

TEST_F(FeedAPITest, BatchNeedsTheOwnersKeyAndRefusesMoreThanAThousandUpdates) {
  auto a = MakeAccount(), b = MakeAccount();
  int64_t m = NewMetric(a, "1");
  std::string one = R"({"updates":[{"id":)" + std::to_string(m) + R"(,"data_json":{"label":"L","value":"5"}}]})";
  // Without a key the answer is 401. With another account's valid key it is the ownership refusal
  // instead.
  EXPECT_EQ(Call("POST", "/api/" + a.ns + "/batch", one).status, 401);
  EXPECT_EQ(Call("POST", "/api/" + a.ns + "/batch", one, b.key).body, Err("not your namespace"));
  std::string big = R"({"updates":[)";
  // 1001 items that all name the same card with empty data. The 413 shows the count limit is
  // answered before the duplicate check or data validation, either of which would give 400.
  for (int i = 0; i < 1001; ++i) big += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(m) + R"(,"data_json":{}})";
  auto r = Call("POST", "/api/" + a.ns + "/batch", big + "]}", a.key);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, Err("too many updates: 1001 (at most 1000)"));
  EXPECT_EQ(Call("GET", "/api/" + a.ns + "/batch").status, 405);
}

TEST_F(FeedAPITest, MergePatchChangesOnlyTheGivenMembersAndIsValidatedAfterMerging) {
  auto a = MakeAccount();
  // The metric starts with an extra member "change" so that the patch can remove it with null.
  int64_t m = NewMetric(a, "40%", R"(,"change":"+1")");
  // The patch removes change, replaces value, adds the object member extra and leaves label as it
  // was.
  auto r = Patch(a, m, R"({"value":"97%","change":null,"extra":{"x":1}})");
  ASSERT_EQ(r.status, 200) << r.body;
  // Whole JSON values are compared, so the order of members in the stored data does not matter.
  EXPECT_EQ(Data(a, m), nlohmann::json::parse(R"({"extra":{"x":1},"label":"L","value":"97%"})"));
  EXPECT_EQ(r.Header("ETag"), Tag(a, m));

  struct Case {
    const char* name;
    std::string body;
    Headers headers;
    int status;
    std::string error;
  } cases[] = {
      {"removes a required member", R"({"value":null})", {}, 400, "missing required field: value"},
      {"not an object", R"([1])", {}, 400, "a merge patch of card data must be a JSON object"},
      {"not JSON", R"({"value":)", {}, 400, "invalid JSON"},
  };
  for (const Case& c : cases) {
    auto res = Patch(a, m, c.body, c.headers);
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.body, Err(c.error)) << c.name;
  }
  // The same kind of body sent as plain application/json is refused with 415 instead of being
  // treated as a merge patch.
  auto plain = Call("PATCH", "/api/" + a.ns + "/cards/" + std::to_string(m), R"({"value":"1"})", a.key,
                    {{"Content-Type", "application/json"}});
  EXPECT_EQ(plain.status, 415);
  // The value "97%" comes from the first successful patch. A 400 answer that still wrote would
  // have changed it.
  EXPECT_EQ(Data(a, m)["value"], "97%");  // none of the refused patches changed anything
  EXPECT_EQ(Patch(a, 9999, "{}").body, Err("card not found"));
}

TEST_F(FeedAPITest, AStaleIfMatchIsRefusedAndChangesNothing) {
  auto a = MakeAccount();
  int64_t m = NewMetric(a, "1");
  std::string path = "/api/" + a.ns + "/cards/" + std::to_string(m);
  // The tag is taken before any write, so it becomes stale as soon as the PUT below succeeds.
  std::string first = Tag(a, m);
  ASSERT_FALSE(first.empty());
  auto put = Call("PUT", path, R"({"title":"M","data_json":{"label":"L","value":"2"}})", a.key, {{"If-Match", first}});
  ASSERT_EQ(put.status, 200) << put.body;
  std::string second = put.Header("ETag");
  EXPECT_NE(second, first);
  EXPECT_EQ(second, Tag(a, m));

  // The late push carrying the first tag, by PUT and by PATCH.
  auto late = Call("PUT", path, R"({"title":"M","data_json":{"label":"L","value":"0"}})", a.key, {{"If-Match", first}});
  // A 412 answer carries the card's current tag, so a client can fetch and retry without a
  // separate GET.
  EXPECT_EQ(late.status, 412);
  EXPECT_EQ(late.Header("ETag"), second);
  EXPECT_EQ(Patch(a, m, R"({"value":"0"})", {{"If-Match", first}}).status, 412);
  EXPECT_EQ(Data(a, m)["value"], "2");
  EXPECT_EQ(Tag(a, m), second);

  // A list naming the current tag, and "*", match.
  EXPECT_EQ(Patch(a, m, R"({"value":"3"})", {{"If-Match", first + ", " + second}}).status, 200);
  EXPECT_EQ(Patch(a, m, R"({"value":"4"})", {{"If-Match", "*"}}).status, 200);
  EXPECT_EQ(Data(a, m)["value"], "4");
}

TEST_F(FeedAPITest, HistoryRecordsChangedNumbersAndGoesWithTheCard) {
  auto a = MakeAccount();
  // The text "$1,000" is recorded as the number 1000, so the currency sign and thousands separator
  // do not stop extraction.
  int64_t m = NewMetric(a, "$1,000");
  std::string path = "/api/" + a.ns + "/cards/" + std::to_string(m);
  // Same value text, so no new entry. Calls in this block ignore their answers; only the resulting
  // history is checked.
  Patch(a, m, R"({"value":"$1,000"})");  // same number: no entry
  Patch(a, m, R"({"value":"$1,250.5"})");
  Call("PUT", path, R"({"title":"renamed"})", a.key);  // no data: no entry
  // The batch replaces the data with the value "n/a", which holds no number, so no entry is added.
  // The next patch still records 900.
  Call("POST", "/api/" + a.ns + "/batch", R"({"updates":[{"id":)" + std::to_string(m) + R"(,"data_json":{"label":"L","value":"n/a"}}]})", a.key);
  Patch(a, m, R"({"value":"900"})");
  EXPECT_EQ(History(a, m), (std::vector<double>{1000, 1250.5, 900}));
  // limit keeps the newest points: with 2 of 1000, 1250.5 and 900, only the last two remain.
  EXPECT_EQ(History(a, m, "?limit=2"), (std::vector<double>{1250.5, 900}));
  // A plain number in to is read as Unix seconds.
  EXPECT_EQ(History(a, m, "?to=1"), std::vector<double>{});  // before 1970-01-01T00:00:01Z
  EXPECT_EQ(History(a, m, "?from=2000-01-01T00:00:00Z"), (std::vector<double>{1000, 1250.5, 900}));
  // A from value that is not a time, or a limit of zero, is refused rather than ignored.
  EXPECT_EQ(Call("GET", "/api/" + a.ns + "/history/" + std::to_string(m) + "?from=yesterday").status, 400);
  EXPECT_EQ(Call("GET", "/api/" + a.ns + "/history/" + std::to_string(m) + "?limit=0").status, 400);

  ASSERT_EQ(Call("DELETE", path, "", a.key).status, 204);
  EXPECT_EQ(Call("GET", "/api/" + a.ns + "/history/" + std::to_string(m)).body, Err("card not found"));
  // Opens the namespace database directly to show that deleting the card removed its rows from
  // both history tables, not merely hid them from the API.
  auto ndb = db::NamespaceDB::Open(server_->data_dir(), a.ns);
  ASSERT_TRUE(ndb);
  EXPECT_EQ(ndb->QueryInt("SELECT COUNT(*) FROM card_history WHERE card_id = ?", {m}).value(), 0);
  EXPECT_EQ(ndb->QueryInt("SELECT COUNT(*) FROM card_history_tail WHERE card_id = ?", {m}).value(), 0);
}

TEST_F(FeedAPITest, StaleCardsAreListedOnceTheirIntervalHasPassed) {
  auto a = MakeAccount();
  // An interval of 3600 s keeps this card fresh across the wait below, so it must not be listed.
  int64_t fresh = NewMetric(a, "1", R"(,"expected_interval":3600)");
  // Update times are kept to the second, so a write may date up to a second
  // early: an interval of 2 s keeps the card fresh right after new data.
  int64_t stale = NewMetric(a, "1", R"(,"expected_interval":2)");
  NewMetric(a, "1");  // no interval: never stale
  // A 3.1 s wait beats the 2 s interval even with rounding. If the write happened at 10.9 s and
  // was stored as 10 s, the card is stale from 12 s and the wait ends at 14.0 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  auto r = Call("GET", "/api/" + a.ns + "/stale-cards");
  ASSERT_EQ(r.status, 200) << r.body;
  auto b = Body(r);
  // Only the card with the short interval counts. The fresh one and the one without an interval
  // are left out.
  ASSERT_EQ(b["count"], 1) << r.body;
  EXPECT_EQ(b["cards"][0]["id"], stale);
  EXPECT_EQ(b["cards"][0]["expected_interval"], 2);
  // The time staleness began is reported apart from the last update time, so the two fields
  // differ.
  EXPECT_NE(b["cards"][0]["stale_since"], b["cards"][0]["updated_at"]);
  (void)fresh;
  // New data ends the staleness.
  Patch(a, stale, R"({"value":"2"})");
  // One new value resets the card's update time, so the list is empty again right away.
  EXPECT_EQ(Body(Call("GET", "/api/" + a.ns + "/stale-cards"))["count"], 0);
  EXPECT_EQ(Call("GET", "/api/nobodyHere12/stale-cards").body, Err("namespace not found"));
}

TEST_F(FeedAPITest, CardAndDashboardPagesShowHistoryAndStaleness) {
  auto a = MakeAccount();
  int64_t board = NewDashboard(a);
  // The card is placed on the dashboard at creation through dashboard_id. Its data sets a 2 s
  // expected interval and a sparkline.
  auto r = Call("POST", "/api/" + a.ns + "/cards",
                R"({"type":"metric","title":"M","dashboard_id":)" + std::to_string(board) +
                    R"(,"data_json":{"label":"L","value":"10","expected_interval":2,"sparkline":[5,5,5]}})",
                a.key);
  ASSERT_EQ(r.status, 201) << r.body;
  int64_t m = Body(r)["id"];
  std::string card = "/c/" + a.ns + "/" + std::to_string(m);
  std::string page = "/d/" + a.ns + "/" + std::to_string(board);

  auto fresh = Call("GET", card);
  EXPECT_EQ(fresh.body.find("stale since"), std::string::npos);
  // The card page embeds recorded history in the script variable H. With only the creation value
  // recorded, it is still empty.
  EXPECT_NE(fresh.body.find("var H = [];"), std::string::npos);  // one value: no history line yet
  EXPECT_EQ(Call("GET", page).body.find("class=\"stale-count\""), std::string::npos);

  Patch(a, m, R"({"value":"12"})");
  auto two = Call("GET", card);
  // After the patch, H holds both recorded values, 10 then 12, in the order they were written.
  EXPECT_NE(two.body.find("var H = [10,12];"), std::string::npos) << two.body;
  // A second GET of the unchanged card page is answered from the page cache, which the suite's
  // server keeps in its temporary QUORVIN_CACHE_DIR.
  EXPECT_EQ(Call("GET", card).Header("X-Cache"), "HIT");

  // Past the expected interval the cached page is not served any longer.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  auto stale = Call("GET", card);
  // Once the interval has passed, the cached copy is skipped. "stale since 20" matches a rendered
  // time whose year begins with 20.
  EXPECT_EQ(stale.Header("X-Cache"), "MISS");
  EXPECT_NE(stale.body.find("stale since 20"), std::string::npos) << stale.body;
  EXPECT_NE(Call("GET", page).body.find(">1 stale</span>"), std::string::npos);
}

}  // namespace
}  // namespace quorvin::apitest
