// Dashboard endpoints and the dashboard limit through real HTTP.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app/api_e2e_fixture.h"

namespace quorvin::apitest {
namespace {

namespace fs = std::filesystem;

class APIDashboards : public APITest {};

TEST_F(APIDashboards, CreateReadUpdateList) {
  TestAccount a = MakeAccount();
  std::string base = "/api/" + a.ns + "/dashboards";
  auto created = Call("POST", base, R"({"name":"Ops <&>"})", a.key);
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_NE(created.body.find(R"("name":"Ops \u003c\u0026\u003e")"), std::string::npos) << created.body;
  auto d = Body(created);
  // A new dashboard defaults to the "midnight" background and a 0 interval, and carries no
  // public_token member.
  EXPECT_EQ(d["bg_color"], "midnight");
  EXPECT_EQ(d["refresh_interval"], 0);
  EXPECT_FALSE(d.contains("public_token"));
  std::string item = base + "/" + std::to_string(d["id"].get<int64_t>());

  // On creation an interval of 5 is kept as given, unlike the update below, which raises the same
  // 5 to 15.
  auto five = Body(Call("POST", base, R"({"name":"B","bg_color":"ocean","refresh_interval":5})", a.key));
  EXPECT_EQ(five["refresh_interval"], 5);
  EXPECT_EQ(five["bg_color"], "ocean");
  // Counter rises by one for each created dashboard of the namespace.
  EXPECT_EQ(Counter(a.ns), 2);

  struct Step {
    std::string body;
    std::string name;
    int64_t refresh;
  };
  // Each step runs against the dashboard left by the step before. Absent or null members keep the
  // stored value, 0 and an empty name are applied, and member names match without regard to case.
  const Step steps[] = {
      {R"({"refresh_interval":5})", "Ops <&>", 15},
      {"{}", "Ops <&>", 15},  // nothing given: everything stays
      {R"({"refresh_interval":0,"name":""})", "", 0},
      {R"({"REFRESH_INTERVAL":-3,"Name":"N"})", "N", -3},
      {R"({"refresh_interval":null,"name":null})", "N", -3},
  };
  for (const Step& s : steps) {
    auto r = Call("PUT", item, s.body, a.key);
    SCOPED_TRACE(s.body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Body(r)["name"], s.name);
    EXPECT_EQ(Body(r)["refresh_interval"], s.refresh);
  }
  // An interval given as the string "5" is refused rather than converted.
  EXPECT_EQ(Call("PUT", item, R"({"refresh_interval":"5"})", a.key).body, Err("invalid JSON"));
  EXPECT_EQ(Call("PUT", base + "/999999", "{}", a.key).body, Err("dashboard not found"));
  EXPECT_EQ(Call("PUT", item, "{}", MakeAccount().key).body, Err("not your namespace"));
  // A read with a valid key is still anonymous: it simply reads.
  auto got = Call("GET", item, "", a.key);
  // A GET needs no key, and one that is given changes nothing.
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(Body(got)["name"], "N");
  EXPECT_EQ(Call("GET", base + "/999999").body, Err("dashboard not found"));
  auto list = Body(Call("GET", base));
  ASSERT_EQ(list.size(), 2u);
  std::set<std::string> names{list[0]["name"], list[1]["name"]};
  EXPECT_EQ(names, (std::set<std::string>{"B", "N"}));
  // A namespace without dashboards lists as JSON null, not as an empty array.
  EXPECT_EQ(Call("GET", "/api/" + MakeAccount().ns + "/dashboards").body, "null\n");
}

TEST_F(APIDashboards, DeleteCountsRealDashboardsOnlyAndClearsTheCache) {
  TestAccount a = MakeAccount();
  int64_t id = NewDashboard(a);
  ASSERT_EQ(Counter(a.ns), 1);
  fs::create_directories(cache_->Join(a.ns));
  // The file name does not match the dashboard id. Its removal shows that a dashboard delete
  // clears the namespace's whole cache directory.
  std::ofstream(cache_->Join(a.ns + "/12.html")) << "<p>old</p>";
  std::string item = "/api/" + a.ns + "/dashboards/" + std::to_string(id);

  auto del = Call("DELETE", item, "", a.key);
  EXPECT_EQ(del.status, 204);
  EXPECT_EQ(del.body, "");
  // The 204 answer still carries the JSON content type.
  EXPECT_EQ(del.Header("Content-Type"), "application/json");
  EXPECT_EQ(Counter(a.ns), 0);
  EXPECT_FALSE(fs::exists(cache_->Join(a.ns)));
  EXPECT_EQ(Call("GET", item).body, Err("dashboard not found"));

  // Deleting an id that names nothing leaves the counter alone.
  NewDashboard(a);
  ASSERT_EQ(Counter(a.ns), 1);
  // The deleted id is now missing, so the delete answers 404 and leaves the counter at 1.
  auto again = Call("DELETE", item, "", a.key);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, Err("dashboard not found"));
  EXPECT_EQ(Counter(a.ns), 1);
}

TEST_F(APIDashboards, DuplicateCopiesPlacementsAndNames) {
  // The second argument sets the starting counter, so this free account starts at 0 of 3.
  TestAccount a = MakeAccount("free", 0);
  int64_t id = NewDashboard(a, "Sales");
  int64_t card = NewCard(a, R"(,"dashboard_id":)" + std::to_string(id) + R"(,"size":"2x1")");
  std::string dup = "/api/" + a.ns + "/dashboards/" + std::to_string(id) + "/duplicate";

  // An empty body is accepted. The copy is named "<name> Copy" and gets the same card placed at
  // the same size.
  auto copy = Call("POST", dup, "", a.key);
  ASSERT_EQ(copy.status, 201) << copy.body;
  EXPECT_EQ(Body(copy)["name"], "Sales Copy");
  EXPECT_EQ(Counter(a.ns), 2);
  auto placed = Body(Call("GET", "/api/" + a.ns + "/dashboards/" + std::to_string(Body(copy)["id"].get<int64_t>()) +
                                     "/cards"));
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0]["card_id"], card);
  EXPECT_EQ(placed[0]["size"], "2x1");

  // Trailing text, two objects, an array and a non-string name are each refused as "invalid JSON";
  // a missing dashboard gets "dashboard not found".
  EXPECT_EQ(Call("POST", dup, "{} x", a.key).body, Err("invalid JSON"));
  EXPECT_EQ(Call("POST", dup, "{}{}", a.key).body, Err("invalid JSON"));
  EXPECT_EQ(Call("POST", dup, "[]", a.key).body, Err("invalid JSON"));
  EXPECT_EQ(Call("POST", dup, R"({"name":5})", a.key).body, Err("invalid JSON"));
  EXPECT_EQ(Call("POST", "/api/" + a.ns + "/dashboards/999/duplicate", "", a.key).body, Err("dashboard not found"));
  // Refused duplications gave their slot back.
  EXPECT_EQ(Counter(a.ns), 2);
  auto named = Call("POST", dup, R"({"name":"Q3"})", a.key);
  EXPECT_EQ(Body(named)["name"], "Q3");
  EXPECT_EQ(Counter(a.ns), 3);
  // The counter is at 3, so a fourth dashboard is refused.
  EXPECT_EQ(Call("POST", dup, "{}", a.key).body, Err("dashboard limit reached (3/3)"));
}

TEST_F(APIDashboards, LimitsByRole) {
  // "Admin" with a capital letter gets the same limit as the other roles, so the role name is
  // matched with case.
  for (std::string role : {"free", "membership", "betatester", "Admin"}) {
    TestAccount a = MakeAccount(role, 3);
    SCOPED_TRACE(role);
    // The limit comes before the body is looked at.
    auto r = Call("POST", "/api/" + a.ns + "/dashboards", "not json", a.key);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, Err("dashboard limit reached (3/3)"));
    EXPECT_EQ(Counter(a.ns), 3);
  }
  // A refused creation below the limit does not keep the slot.
  TestAccount b = MakeAccount("free", 2);
  // The missing name is refused at 2 of 3, the counter stays at 2, and a valid creation then
  // brings it to 3.
  EXPECT_EQ(Call("POST", "/api/" + b.ns + "/dashboards", "{}", b.key).body, Err("name is required"));
  EXPECT_EQ(Counter(b.ns), 2);
  NewDashboard(b);
  EXPECT_EQ(Counter(b.ns), 3);

  // An administrator has no limit, in its own namespace or another's; the
  // path's namespace is counted.
  TestAccount admin = MakeAccount("admin", 5);
  // The administrator starts at 5 dashboards, past the limit a free account would have, and still
  // creates a sixth.
  NewDashboard(TestAccount{admin.ns, admin.key});
  EXPECT_EQ(Counter(admin.ns), 6);
  TestAccount full = MakeAccount("free", 3);
  // The administrator's key creates in a full free namespace. That namespace goes from 3 to 4, and
  // the administrator's own counter stays at 6.
  auto r = Call("POST", "/api/" + full.ns + "/dashboards", R"({"name":"By admin"})", admin.key);
  EXPECT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(Counter(full.ns), 4);
  EXPECT_EQ(Counter(admin.ns), 6);
}

// Simultaneous creations of an account one below its limit: exactly one
// may pass, and the counter ends at the limit.
TEST_F(APIDashboards, ConcurrentCreationsKeepTheLimit) {
  // Starting at 2 of 3 leaves exactly one free slot for the eight racing requests.
  TestAccount a = MakeAccount("free", 2);
  constexpr int kRequests = 8;
  std::atomic<int> created{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      auto r = Call("POST", "/api/" + a.ns + "/dashboards", R"({"name":"Race )" + std::to_string(i) + "\"}", a.key);
      if (r.status == 201) ++created;
      // Only refusals carrying the exact limit message are counted, so any other failure leaves
      // refused below 7 and fails the test.
      if (r.status == 403 && r.body == Err("dashboard limit reached (3/3)")) ++refused;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(refused.load(), kRequests - 1);
  EXPECT_EQ(Counter(a.ns), 3);
  // Exactly one dashboard row exists, matching the single 201 answer.
  EXPECT_EQ(Body(Call("GET", "/api/" + a.ns + "/dashboards")).size(), 1u);
}

// The list is answered from memory between writes; every write through the
// API must show in the very next read, whichever thread serves it.
TEST_F(APIDashboards, ListShowsEveryWriteAtOnce) {
  // An administrator is used because the test creates more than twenty dashboards, well past a
  // free account's limit of 3.
  TestAccount a = MakeAccount("admin");
  std::string base = "/api/" + a.ns + "/dashboards";
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& d : Body(Call("GET", base))) out.push_back(d["name"]);
    return out;
  };
  EXPECT_EQ(Call("GET", base).body, "null\n");
  // The second identical read is expected to come from memory and must still be null.
  EXPECT_EQ(Call("GET", base).body, "null\n");  // now from memory
  int64_t id = NewDashboard(a, "One");
  // Each write below is followed at once by a read, which must already show the create, the
  // rename, the copy and then the delete.
  EXPECT_EQ(names(), std::vector<std::string>{"One"});
  ASSERT_EQ(Call("PUT", base + "/" + std::to_string(id), R"({"name":"Uno"})", a.key).status, 200);
  EXPECT_EQ(names(), std::vector<std::string>{"Uno"});
  ASSERT_EQ(Call("POST", base + "/" + std::to_string(id) + "/duplicate", R"({"name":"Dos"})", a.key).status, 201);
  EXPECT_EQ(names().size(), 2u);
  ASSERT_EQ(Call("DELETE", base + "/" + std::to_string(id), "", a.key).status, 204);
  EXPECT_EQ(names(), std::vector<std::string>{"Dos"});

  // Readers keep the list warm while dashboards are made one by one: each
  // creation is in the first read after its answer.
  std::atomic<bool> stop{false};
  // Three threads read the list in a loop so that a cached list is kept in use while dashboards
  // are created.
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!stop) Call("GET", base);
    });
  for (int i = 0; i < 20; ++i) {
    NewDashboard(a, "Made " + std::to_string(i));
    auto list = names();
    // After creation i the list holds "Dos" plus i + 1 new dashboards, so i + 2 in all (2 after
    // the first creation).
    EXPECT_EQ(list.size(), static_cast<size_t>(i + 2)) << "after creation " << i;
    // The loop stops at the first miss so that one stale read does not produce a failure for every
    // later step.
    if (list.size() != static_cast<size_t>(i + 2)) break;
  }
  // The readers run until stop is set, so the flag must be raised before they are joined.
  stop = true;
  for (auto& t : readers) t.join();
}

}  // namespace
}  // namespace quorvin::apitest
