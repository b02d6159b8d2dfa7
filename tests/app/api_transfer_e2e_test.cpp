// Dashboard export and import against the real server.
#include <string>

#include "app/api_e2e_fixture.h"
#include "db/namespace_db.h"

namespace quorvin::apitest {
namespace {

class APITransfer : public APITest {
 protected:
  // A dashboard with three placed cards (out of position order, with
  // sizes, nested data, fractions and characters the writer escapes) and
  // one unplaced card that the export must leave out.
  static int64_t RichDashboard(const TestAccount& a) {
    // The name mixes characters that HTML escapes with a non-ASCII letter written as a JSON
    // escape, so export and import must keep the exact text.
    auto r = Call("POST", "/api/" + a.ns + "/dashboards",
                  R"({"name":"Ops <&> \u00e9","bg_color":"ocean","refresh_interval":30})", a.key);
    EXPECT_EQ(r.status, 201) << r.body;
    int64_t id = Body(r).value("id", int64_t{0});
    std::string on = R"(,"dashboard_id":)" + std::to_string(id);
    // Created before the others and never placed, so a correct export leaves it out.
    NewCard(a);  // stays unplaced
    auto make = [&](const std::string& body) {
      auto c = Call("POST", "/api/" + a.ns + "/cards", body, a.key);
      EXPECT_EQ(c.status, 201) << c.body;
      return Body(c).value("id", int64_t{0});
    };
    // The metric value is a JSON number, and trend holds a fraction and an exponent. The exact
    // round trip below shows these numbers come back unchanged.
    int64_t m = make(R"({"type":"metric","title":"CPU","refresh_interval":120,"data_json":)"
                     R"({"value":89.1,"label":"CPU <%>","trend":[1,2.5,1e-7]}})");
    int64_t s = make(R"({"type":"status","title":"Svc","data_json":{"label":"All",)"
                     R"("items":[{"name":"db","value":"up","color":"green"}]}})");
    int64_t c = make(R"({"type":"clock","title":"UTC"})");
    auto place = [&](int64_t card, int pos, const std::string& size) {
      auto p = Call("POST", "/api/" + a.ns + "/dashboards/" + std::to_string(id) + "/cards/" + std::to_string(card),
                    R"({"position":)" + std::to_string(pos) + R"(,"size":")" + size + R"("})", a.key);
      EXPECT_EQ(p.status, 201) << p.body;
    };
    // Positions 5, -1 and 2 give export order status, clock, metric. The clock's empty size comes
    // out as "1x1".
    place(m, 5, "2x2");
    place(s, -1, "2x1");
    place(c, 2, "");
    return id;
  }

  static std::string ExportPath(const TestAccount& a, int64_t id) {
    return "/api/" + a.ns + "/dashboards/" + std::to_string(id) + "/export";
  }
  static std::string ImportPath(const TestAccount& a) { return "/api/" + a.ns + "/dashboards/import"; }
};

TEST_F(APITransfer, RoundTripIntoAnotherNamespaceIsExact) {
  // Each counter starts at 1. b's rises to 2 after its import, so an import adds one dashboard to
  // the count.
  auto a = MakeAccount("free", 1);
  auto b = MakeAccount("free", 1);
  int64_t id = RichDashboard(a);
  auto exported = Call("GET", ExportPath(a, id));
  ASSERT_EQ(exported.status, 200) << exported.body;
  EXPECT_EQ(exported.Header("Content-Type"), "application/json");
  auto doc = Body(exported);
  ASSERT_TRUE(doc.is_object()) << exported.body;
  EXPECT_EQ(doc["format"], "quorvin-dashboard");
  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["dashboard"]["name"], "Ops <&> \u00e9");
  ASSERT_EQ(doc["cards"].size(), 3u);  // the unplaced clock stays behind
  EXPECT_EQ(doc["cards"][0]["type"], "status");
  EXPECT_EQ(doc["cards"][0]["position"], -1);
  EXPECT_EQ(doc["cards"][1]["size"], "1x1");
  // The third card in position order is the metric, and its value stays a number.
  EXPECT_EQ(doc["cards"][2]["data"]["value"], 89.1);

  // The export answer is posted verbatim as the import document.
  auto imported = Call("POST", ImportPath(b), exported.body, b.key);
  ASSERT_EQ(imported.status, 201) << imported.body;
  int64_t copy = Body(imported).value("id", int64_t{0});
  EXPECT_EQ(Body(imported)["name"], "Ops <&> \u00e9");
  EXPECT_EQ(Counter(b.ns), 2);
  auto again = Call("GET", ExportPath(b, copy));
  ASSERT_EQ(again.status, 200);
  // The copy's export is byte-identical to the original's, even though it lives in another
  // namespace under its own id.
  EXPECT_EQ(again.body, exported.body);

  // Importing into the same namespace makes a second, independent copy.
  auto same = Call("POST", ImportPath(a), exported.body, a.key);
  ASSERT_EQ(same.status, 201) << same.body;
  // A second import into the source namespace gives another dashboard whose export again matches.
  EXPECT_EQ(Call("GET", ExportPath(a, Body(same).value("id", int64_t{0}))).body, exported.body);
}

// Card data stored before the nesting limit existed can be far deeper than
// any request may send; exporting it fails cleanly and the server goes on.
TEST_F(APITransfer, DeepStoredDataFailsTheExportOnly) {
  TestAccount a = MakeAccount();
  int64_t id = NewDashboard(a);
  int64_t card = NewCard(a);
  ASSERT_EQ(Call("POST", "/api/" + a.ns + "/dashboards/" + std::to_string(id) + "/cards/" + std::to_string(card),
                 "{}", a.key)
                .status,
            201);
  {
    // Writes through the namespace database directly, which skips the request nesting limit. The
    // block closes the handle before the export runs.
    auto ndb = db::NamespaceDB::Open(server_->data_dir(), a.ns);
    ASSERT_TRUE(ndb) << ndb.error().message();
    // 100000 nested arrays, far deeper than any request may send.
    std::string deep = R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    ASSERT_TRUE(ndb->UpdateCardTypeAndData(card, "clock", deep));
  }
  auto r = Call("GET", ExportPath(a, id));
  // Only the export fails. The health check still answering shows the server kept running.
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_EQ(Call("GET", "/health").status, 200);
}

TEST_F(APITransfer, RefusedDocumentsChangeNothing) {
  auto a = MakeAccount("free", 1);
  int64_t id = RichDashboard(a);
  auto doc = Body(Call("GET", ExportPath(a, id)));
  ASSERT_TRUE(doc.is_object());
  // Copies the exported document, applies one change and returns its text, so each case differs
  // from a valid document in one place only.
  auto with = [&](auto change) {
    auto d = doc;
    change(d);
    return d.dump();
  };
  // Seventeen clock cards, one more than the 16 per dashboard named in the refusal.
  nlohmann::json seventeen = nlohmann::json::array();
  for (int i = 0; i < 17; ++i) seventeen.push_back({{"type", "clock"}, {"data", nlohmann::json::object()}});
  // Hand-built with 100 nested arrays inside card data, deeper than import accepts.
  std::string deep = R"({"format":"quorvin-dashboard","version":1,"dashboard":{"name":"x"},"cards":[{"type":"clock","data":{"a":)" +
                     std::string(100, '[') + std::string(100, ']') + "}}]}";
  struct Case {
    std::string name, body;
    int status;
    std::string message_part;
  };
  // Only a part of each message is required. Card indexes follow export order: 0 status, 1 clock,
  // 2 metric.
  const Case cases[] = {
      {"version 2", with([](auto& d) { d["version"] = 2; }), 400, "unsupported document version 2"},
      {"no version", with([](auto& d) { d.erase("version"); }), 400, "unsupported document version"},
      {"other format", with([](auto& d) { d["format"] = "grafana"; }), 400, "format"},
      {"unknown type", with([](auto& d) { d["cards"][1]["type"] = "teapot"; }), 400, "cards[1]: unknown card type: teapot"},
      {"bad data", with([](auto& d) { d["cards"][2]["data"].erase("label"); }), 400, "cards[2]: "},
      {"data as text", with([](auto& d) { d["cards"][0]["data"] = "{}"; }), 400, "cards[0]: data must be an object"},
      {"fraction position", with([](auto& d) { d["cards"][0]["position"] = 1.5; }), 400, "position"},
      {"no name", with([](auto& d) { d["dashboard"]["name"] = ""; }), 400, "name"},
      {"over card limit", with([&](auto& d) { d["cards"] = seventeen; }), 403, "the plan allows 16 per dashboard"},
      {"too large", with([](auto& d) { d["dashboard"]["name"] = std::string(1 << 20, 'x'); }), 413, "too large"},
      {"too deep", deep, 400, "nested too deeply"},
      {"not JSON", "{\"format\":", 400, "invalid JSON"},
  };
  // Snapshots of both lists, so that any card or dashboard left behind by a refused import shows
  // as a difference.
  auto before_cards = Call("GET", "/api/" + a.ns + "/cards").body;
  auto before_boards = Call("GET", "/api/" + a.ns + "/dashboards").body;
  for (const auto& c : cases) {
    auto r = Call("POST", ImportPath(a), c.body, a.key);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    auto err = Body(r);
    ASSERT_TRUE(err.is_object() && err.contains("error")) << c.name << ": " << r.body;
    EXPECT_NE(err["error"].get<std::string>().find(c.message_part), std::string::npos) << c.name << ": " << r.body;
  }
  EXPECT_EQ(Call("GET", "/api/" + a.ns + "/cards").body, before_cards);
  EXPECT_EQ(Call("GET", "/api/" + a.ns + "/dashboards").body, before_boards);
  // The counter is 2: the 1 set by MakeAccount plus RichDashboard's board. No refused import
  // raised it.
  EXPECT_EQ(Counter(a.ns), 2);

  // At the dashboard limit the whole import is refused as well.
  auto full = MakeAccount("free", 3);
  // A counter of 3 is the limit named in the message, so the import is refused before any card is
  // written.
  auto r = Call("POST", ImportPath(full), doc.dump(), full.key);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, Err("dashboard limit reached (3/3)"));
  EXPECT_EQ(Call("GET", "/api/" + full.ns + "/cards").body, "null\n");
  EXPECT_EQ(Counter(full.ns), 3);

  // An administrator has no plan limits.
  auto admin = MakeAccount("admin", 5);
  // The counter of 5 and the 17 cards are both past the free limits; neither applies to an
  // administrator.
  auto ok = Call("POST", ImportPath(admin), with([&](auto& d) { d["cards"] = seventeen; }), admin.key);
  EXPECT_EQ(ok.status, 201) << ok.body;
}

TEST_F(APITransfer, KeysOwnershipAndUnchangedAnswers) {
  auto a = MakeAccount("free", 1);
  auto other = MakeAccount("free", 1);
  int64_t id = NewDashboard(a);
  std::string doc = Call("GET", ExportPath(a, id)).body;
  // A missing key and a wrong key get different messages.
  EXPECT_EQ(Call("POST", ImportPath(a), doc).body, Err("missing X-API-Key header"));
  EXPECT_EQ(Call("POST", ImportPath(a), doc, "wrong").body, Err("invalid API key"));
  // A valid key of another account is refused with 403.
  auto foreign = Call("POST", ImportPath(a), doc, other.key);
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body, Err("not your namespace"));
  EXPECT_EQ(Call("GET", ExportPath(a, 9999)).body, Err("dashboard not found"));
  EXPECT_EQ(Call("GET", "/api/nosuchnamespace/dashboards/1/export").body, Err("namespace not found"));
  // Other methods on these paths answer as before they existed.
  for (const char* m : {"POST", "PUT", "DELETE", "PATCH"}) {
    // On the export path, every method except GET gives "invalid path", not 405.
    auto r = Call(m, ExportPath(a, id), "", a.key);
    EXPECT_EQ(r.status, 400) << m;
    EXPECT_EQ(r.body, Err("invalid path")) << m;
  }
  // GET on the import path gives "invalid path", while PATCH there gives 405, so the two refusals
  // differ by method.
  EXPECT_EQ(Call("GET", ImportPath(a)).body, Err("invalid path"));
  EXPECT_EQ(Call("PATCH", ImportPath(a), "", a.key).status, 405);
  EXPECT_EQ(Call("GET", "/api/" + a.ns + "/dashboards/" + std::to_string(id) + "/export/x").status, 400);
}

}  // namespace
}  // namespace quorvin::apitest
