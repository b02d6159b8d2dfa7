// The live update streams against the real server: what each stream hears
// after API writes, reconnection, caps and shutdown.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "app/api_e2e_fixture.h"
#include "testutil/http_client.h"

namespace quorvin::apitest {
namespace {

using namespace std::chrono_literals;

// One server-sent event as received.
struct SSE {
  // Each field holds the text after its prefix; when a block repeats a field, the last line wins.
  std::string id, event, data;
};

// A client of one event stream on a raw socket.
class EventClient {
 public:
  // Sends one GET and waits up to five seconds for the end of the response head. When the
  // connection or the head fails, status_ stays 0 and head_ stays empty, so a test sees status 0
  // instead of an exception. Bytes after the blank line stay in buf_ as the start of the stream.
  EventClient(const std::string& addr, const std::string& path, const std::string& last_event_id = "") {
    fd_ = testutil::Connect(addr);
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: a\r\nAccept: text/event-stream\r\n";
    // The header is sent only when an id is given, so the default asks for a fresh stream.
    if (!last_event_id.empty()) req += "Last-Event-ID: " + last_event_id + "\r\n";
    req += "\r\n";
    if (fd_ >= 0) (void)::send(fd_, req.data(), req.size(), 0);
    if (!fill("\r\n\r\n", 5s)) return;
    size_t end = buf_.find("\r\n\r\n");
    head_ = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    // In a status line such as "HTTP/1.1 200 OK", offset 9 starts the three-digit code.
    status_ = std::stoi(head_.substr(9, 3));
  }
  // Closing the socket ends the stream for the server; the cap test frees a slot this way through
  // pop_back.
  ~EventClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  int status() const { return status_; }
  const std::string& head() const { return head_; }
  // Bytes already received but not yet taken by Next.
  const std::string& rest() const { return buf_; }

  // The next event (comments and the retry field skipped), or nullopt when
  // none arrives in time or the stream ends.
  std::optional<SSE> Next(std::chrono::milliseconds limit = 3000ms) {
    // One deadline covers every partial read made in this call.
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      size_t blank = buf_.find("\n\n");
      if (blank != std::string::npos) {
        // Keeping blank+1 characters ends the block's last line with '\n', so find below never
        // returns npos. For "event: card\ndata: {}\n\n", blank is 20, the block is 21 characters,
        // and erase drops 22.
        std::string block = buf_.substr(0, blank + 1);
        buf_.erase(0, blank + 2);
        SSE e;
        for (size_t i = 0; i < block.size();) {
          size_t nl = block.find('\n', i);
          std::string line = block.substr(i, nl - i);
          i = nl + 1;
          if (line.starts_with("id: ")) e.id = line.substr(4);
          else if (line.starts_with("event: ")) e.event = line.substr(7);
          else if (line.starts_with("data: ")) e.data = line.substr(6);
        }
        // A block without an event field, such as a comment or a lone retry field, is dropped and
        // the loop goes on.
        if (!e.event.empty()) return e;
        continue;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      // Gives nullopt on timeout, poll failure or peer close, whichever comes first.
      if (left.count() <= 0 || !readSome(left)) return std::nullopt;
    }
  }
  // True when the server ends the stream within the limit.
  bool Ends(std::chrono::milliseconds limit = 3000ms) {
    // Any data that arrives is appended to buf_ unread. If bytes keep coming until the deadline,
    // the result is false.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      // A failed read returns closed_: true when the peer closed, false when poll merely timed
      // out.
      if (!readSome(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())))
        return closed_;
    }
    return false;
  }

 private:
  bool readSome(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    // The wait is at least 1 ms, so a sub-millisecond remainder still polls briefly instead of
    // returning at once. A closed or invalid socket returns false without polling.
    if (fd_ < 0 || closed_ || ::poll(&p, 1, static_cast<int>(std::max<int64_t>(limit.count(), 1))) <= 0) return false;
    char b[4096];
    ssize_t n = ::recv(fd_, b, sizeof b, 0);
    // recv gives 0 at orderly close and a negative value on error; both latch closed_, so later
    // calls return false at once.
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buf_.append(b, static_cast<size_t>(n));
    return true;
  }
  // Reads until `until` appears anywhere in buf_ or the limit passes.
  bool fill(const std::string& until, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (buf_.find(until) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(left)) return false;
    }
    return true;
  }
  int fd_ = -1;
  // 0 means no response head was parsed.
  int status_ = 0;
  bool closed_ = false;
  // head_ excludes the terminating blank line.
  std::string head_, buf_;
};

class EventsE2E : public APITest {
 protected:
  // Each client connects to the fixture's shared server_ and sends its request at construction.
  static std::unique_ptr<EventClient> Stream(const std::string& path, const std::string& last = "") {
    return std::make_unique<EventClient>(server_->addr(), path, last);
  }
  // Places the card on the dashboard at size 1x1 and asserts 201.
  static void Place(const TestAccount& a, int64_t dash, int64_t card) {
    auto r = Call("POST", "/api/" + a.ns + "/dashboards/" + std::to_string(dash) + "/cards/" + std::to_string(card),
                  R"({"size":"1x1"})", a.key);
    ASSERT_EQ(r.status, 201) << r.body;
  }
  // Uses EXPECT, so the test goes on; a body without "token" yields an empty string.
  static std::string Share(const TestAccount& a, int64_t dash) {
    auto r = Call("POST", "/api/" + a.ns + "/dashboards/" + std::to_string(dash) + "/public", "", a.key);
    EXPECT_EQ(r.status, 201) << r.body;
    return Body(r).value("token", "");
  }
  // Parses without throwing. Malformed data gives a discarded value, so comparisons against it
  // fail without aborting the test.
  static nlohmann::json Data(const SSE& e) { return nlohmann::json::parse(e.data, nullptr, false); }
};

// The card page is fetched twice so that it is cached (HIT) before the write. The MISS after the
// event then shows the entry was cleared before the event went out.
TEST_F(EventsE2E, CardWriteReachesTheStreamAfterTheCacheWasCleared) {
  auto a = MakeAccount();
  int64_t dash = NewDashboard(a);
  int64_t card = NewCard(a, R"(,"data_json":{"label":"first label"})");
  std::string page = "/c/" + a.ns + "/" + std::to_string(card);
  ASSERT_EQ(Call("GET", page).status, 200);
  ASSERT_EQ(Call("GET", page).Header("X-Cache"), "HIT");

  auto s = Stream("/api/" + a.ns + "/events");
  ASSERT_EQ(s->status(), 200) << s->head();
  EXPECT_NE(s->head().find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(s->head().find("Cache-Control: no-cache"), std::string::npos);

  auto r = Call("PUT", "/api/" + a.ns + "/cards/" + std::to_string(card),
                R"({"title":"","data_json":{"label":"second label"}})", a.key);
  ASSERT_EQ(r.status, 200) << r.body;
  auto e = s->Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->event, "card");
  EXPECT_EQ(Data(*e)["card_id"], card);
  // The event comes after the stale entry is gone: a reload shows the new data.
  auto after = Call("GET", page);
  EXPECT_EQ(after.Header("X-Cache"), "MISS");
  EXPECT_NE(after.body.find("second label"), std::string::npos);

  Place(a, dash, card);
  e = s->Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->event, "layout");
  EXPECT_EQ(Data(*e)["dashboard_id"], dash);
  // A failed write publishes nothing.
  EXPECT_EQ(Call("PUT", "/api/" + a.ns + "/cards/999999", R"({"data_json":{}})", a.key).status, 404);
  // The short wait is enough to show nothing was published for the 404.
  EXPECT_FALSE(s->Next(300ms));
}

TEST_F(EventsE2E, PatchAndBatchPublishOneCardEventPerChangedCard) {
  auto a = MakeAccount();
  // Both cards exist before the stream opens, so their creation events are not heard.
  int64_t c1 = NewCard(a), c2 = NewCard(a);
  auto s = Stream("/api/" + a.ns + "/events");
  ASSERT_EQ(s->status(), 200) << s->head();
  auto r = Call("PATCH", "/api/" + a.ns + "/cards/" + std::to_string(c1), R"({"label":"x"})", a.key,
                {{"Content-Type", "application/merge-patch+json"}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto e = s->Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->event, "card");
  EXPECT_EQ(Data(*e)["card_id"], c1);

  std::string batch = R"({"updates":[{"id":)" + std::to_string(c1) + R"(,"data_json":{}},{"id":)" +
                      std::to_string(c2) + R"(,"data_json":{}}]})";
  ASSERT_EQ(Call("POST", "/api/" + a.ns + "/batch", batch, a.key).status, 200);
  std::vector<int64_t> heard;
  for (int i = 0; i < 2; ++i) {
    auto b = s->Next();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->event, "card");
    heard.push_back(Data(*b)["card_id"]);
  }
  // Events arrive in the batch's order, c1 then c2.
  EXPECT_EQ(heard, (std::vector<int64_t>{c1, c2}));
  // A refused batch publishes nothing.
  std::string refused = R"({"updates":[{"id":999999,"data_json":{}}]})";
  EXPECT_EQ(Call("POST", "/api/" + a.ns + "/batch", refused, a.key).status, 404);
  EXPECT_FALSE(s->Next(300ms));
}

// Each card sits on its own dashboard, and only "Shown" is shared.
TEST_F(EventsE2E, SharedStreamHearsItsDashboardOnlyAndEndsOnRevoke) {
  auto a = MakeAccount("admin");
  int64_t shown = NewDashboard(a, "Shown"), other = NewDashboard(a, "Other");
  int64_t mine = NewCard(a), theirs = NewCard(a);
  Place(a, shown, mine);
  Place(a, other, theirs);
  std::string token = Share(a, shown);
  auto s = Stream("/p/" + token + "/events");
  ASSERT_EQ(s->status(), 200) << s->head();

  std::string cards = "/api/" + a.ns + "/cards/";
  // theirs is written first, so hearing mine as the first event proves theirs was filtered out of
  // the shared stream.
  ASSERT_EQ(Call("PUT", cards + std::to_string(theirs), R"({"data_json":{}})", a.key).status, 200);
  ASSERT_EQ(Call("PUT", cards + std::to_string(mine), R"({"data_json":{}})", a.key).status, 200);
  // Created straight onto the shown dashboard.
  auto created = Call("POST", "/api/" + a.ns + "/cards",
                      R"({"type":"clock","dashboard_id":)" + std::to_string(shown) + "}", a.key);
  ASSERT_EQ(created.status, 201) << created.body;
  auto e = s->Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->event, "card");
  EXPECT_EQ(Data(*e)["card_id"], mine);
  e = s->Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->event, "card-created");
  // The card-created event names the dashboards the new card sits on, here only the shown one.
  EXPECT_EQ(Data(*e)["dashboards"], nlohmann::json::array({shown}));
  // A batch reaches the shared page with the cards placed on it only.
  std::string batch = R"({"updates":[{"id":)" + std::to_string(theirs) + R"(,"data_json":{}},{"id":)" +
                      std::to_string(mine) + R"(,"data_json":{}}]})";
  ASSERT_EQ(Call("POST", "/api/" + a.ns + "/batch", batch, a.key).status, 200);
  e = s->Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->event, "card");
  EXPECT_EQ(Data(*e)["card_id"], mine);
  // A deleted card is placed nowhere any more: where it was is read first.
  ASSERT_EQ(Call("DELETE", cards + std::to_string(theirs), "", a.key).status, 204);
  ASSERT_EQ(Call("DELETE", cards + std::to_string(mine), "", a.key).status, 204);
  e = s->Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->event, "card-deleted");
  EXPECT_EQ(Data(*e)["card_id"], mine);

  ASSERT_EQ(Call("DELETE", "/api/" + a.ns + "/public-tokens/" + token, "", a.key).status, 204);
  e = s->Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->event, "share-revoked");
  // After share-revoked the server closes the stream, and a new stream with the same token is
  // refused.
  EXPECT_TRUE(s->Ends());
  EXPECT_EQ(Stream("/p/" + token + "/events")->status(), 404);
}

TEST_F(EventsE2E, CardStreamFollowsOneCardAndEndsWhenItIsDeleted) {
  auto a = MakeAccount();
  int64_t card = NewCard(a), other = NewCard(a);
  std::string base = "/c/" + a.ns + "/";
  // Bad ids are refused with a plain status before any stream opens: 400 for a non-decimal id, 404
  // for an unknown card or namespace.
  EXPECT_EQ(Stream(base + "x/events")->status(), 400);
  EXPECT_EQ(Stream(base + "999999/events")->status(), 404);
  EXPECT_EQ(Stream("/c/nosuchnamespace/1/events")->status(), 404);
  auto s = Stream(base + std::to_string(card) + "/events");
  ASSERT_EQ(s->status(), 200) << s->head();
  // A write to another card gives this stream nothing, so the next event heard must be the
  // deletion.
  ASSERT_EQ(Call("PUT", "/api/" + a.ns + "/cards/" + std::to_string(other), R"({"data_json":{}})", a.key).status, 200);
  ASSERT_EQ(Call("DELETE", "/api/" + a.ns + "/cards/" + std::to_string(card), "", a.key).status, 204);
  auto e = s->Next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->event, "card-deleted");
  EXPECT_TRUE(s->Ends());
}

TEST_F(EventsE2E, ReconnectGetsWhatWasMissedOrAResync) {
  auto a = MakeAccount();
  int64_t card = NewCard(a);
  std::string path = "/api/" + a.ns + "/events";
  std::string put = "/api/" + a.ns + "/cards/" + std::to_string(card);
  // Holds the id of the one event seen before the first client is closed.
  std::string last;
  {
    auto s = Stream(path);
    ASSERT_EQ(Call("PUT", put, R"({"title":"one","data_json":{}})", a.key).status, 200);
    auto e = s->Next();
    ASSERT_TRUE(e);
    last = e->id;
  }
  // Two writes while the page is away.
  ASSERT_EQ(Call("PUT", put, R"({"title":"two","data_json":{}})", a.key).status, 200);
  ASSERT_EQ(Call("DELETE", put, "", a.key).status, 204);
  // The reconnect replays the events after `last` in order and nothing more.
  auto back = Stream(path, last);
  auto e1 = back->Next(), e2 = back->Next();
  ASSERT_TRUE(e1 && e2);
  EXPECT_EQ(e1->event, "card");
  EXPECT_EQ(e2->event, "card-deleted");
  EXPECT_FALSE(back->Next(200ms));
  // An id this process never gave (a restart happened): the page must resync.
  auto stranger = Stream(path, "1-5");
  auto r = stranger->Next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->event, "resync");
}

TEST_F(EventsE2E, UnknownNamespaceAndWrongMethod) {
  auto r = Call("GET", "/api/nosuchnamespace/events");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, Err("namespace not found"));
  auto a = MakeAccount();
  EXPECT_EQ(Call("POST", "/api/" + a.ns + "/events", "", a.key).status, 405);
  // Without credentials the admin namespace's stream is refused with 403.
  EXPECT_EQ(Call("GET", "/api/_admin_/events").status, 403);
}

TEST(EventsLimits, CapsAnswer429AndShutdownIsImmediate) {
  testutil::TempDir cache;
  // The per-address cap of 40 is well below the per-namespace cap, so the address cap is the one
  // reached.
  testutil::ServerProcess server({.env = {{"QUORVIN_CACHE_DIR", cache.path()},
                                          {"QUORVIN_STREAMS_PER_ADDRESS", "40"},
                                          {"QUORVIN_STREAMS_PER_NAMESPACE", "1000"}}});
  ASSERT_TRUE(server.ready()) << server.Stderr();
  auto admin = db::AdminDB::Open(server.data_dir());
  ASSERT_TRUE(admin);
  std::string ns = *RandomString(12);
  ASSERT_TRUE(admin->CreateAccount(ns + "@example.com", ns, *RandomString(32), "T", "", "", true, "free"));
  std::vector<std::unique_ptr<EventClient>> open;
  for (int i = 0; i < 40; ++i) {
    open.push_back(std::make_unique<EventClient>(server.addr(), "/api/" + ns + "/events"));
    ASSERT_EQ(open.back()->status(), 200) << i;
  }
  auto metrics = server.Fetch("GET", "/metrics");
  // The gauge counts exactly the 40 held streams.
  EXPECT_NE(metrics.body.find("\nquorvin_open_streams 40\n"), std::string::npos) << metrics.body;
  EventClient refused(server.addr(), "/api/" + ns + "/events");
  EXPECT_EQ(refused.status(), 429);
  EXPECT_NE(refused.head().find("Retry-After"), std::string::npos);
  // A stream that ends gives its place back.
  open.pop_back();
  bool reopened = false;
  for (int i = 0; i < 50 && !reopened; ++i) {
    std::this_thread::sleep_for(20ms);
    // The temporary client is destroyed at the end of the statement, so a successful probe gives
    // its slot back at once.
    reopened = EventClient(server.addr(), "/api/" + ns + "/events").status() == 200;
  }
  EXPECT_TRUE(reopened);

  auto t0 = std::chrono::steady_clock::now();
  // 39 streams are still held at shutdown. The exit must be clean and under 2 s even though Wait
  // allows 9 s, and a held stream must see its end.
  server.Signal(SIGTERM);
  auto status = server.Wait(9000);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_TRUE(open.front()->Ends(1000ms));
}

}  // namespace
}  // namespace quorvin::apitest
