// Measures what feeding cards costs through the API handler (database
// opening, body reading, validation, the write with its commit, cache
// removal, the answer): one batch of 100 updates against one single update
// (and the same batch without history), and a write that records history
// against the same write that does not.
//   build/bench_feed [rounds]   (data under $TMPDIR or /var/tmp, on disk)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cache/filesystem_cache.h"
#include "db/admin_db.h"
#include "db/namespace_db.h"
#include "handler/api/api.h"
#include "handler/api/api_call.h"

namespace {

using namespace quorvin;

constexpr const char* kNS = "benchFEED001";
constexpr int kBatch = 100;

struct Bench {
  std::shared_ptr<handler::APIHandler> api;
  model::Account owner;
  std::vector<int64_t> cards;
  int counter = 0;

  // Runs one request through the handler method, as the route table would.
  int Call(void (handler::APIHandler::*op)(const handler::APICall&, http::Response&) const, const std::string& method,
           const std::string& path, std::string body) {
    http::Request req;
    req.method = method;
    req.path = path;
    req.body = std::move(body);
    auto call = handler::APICall::For(req, kNS, std::make_shared<const model::Account>(owner));
    http::Response res;
    ((*api).*op)(call, res);
    if (res.status != 200) std::fprintf(stderr, "%s %s: %s\n", method.c_str(), path.c_str(), res.body.c_str());
    return res.status;
  }
  // Card data whose value changes on every call; numeric=false gives a text
  // without a number, which records no history.
  std::string Data(bool numeric) {
    ++counter;
    std::string value = numeric ? std::to_string(counter) + "%" : "n/a #" + std::to_string(counter);
    return R"({"label":"Load","value":")" + value + R"(","change":"+1%","sparkline":[1,2,3,4,5,6,7]})";
  }
  void Expect(int status) {
    if (status != 200) {
      std::fprintf(stderr, "request failed with %d\n", status);
      std::exit(1);
    }
  }
  double Single(bool numeric) {
    auto start = std::chrono::steady_clock::now();
    int64_t id = cards[counter % cards.size()];
    Expect(Call(&handler::APIHandler::UpdateCard, "PUT", "/api/" + std::string(kNS) + "/cards/" + std::to_string(id),
                R"({"title":"Load","data_json":)" + Data(numeric) + "}"));
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }
  double Batch(bool numeric) {
    std::string body = R"({"updates":[)";
    for (int i = 0; i < kBatch; ++i)
      body += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(cards[i]) + R"(,"data_json":)" + Data(numeric) + "}";
    body += "]}";
    auto start = std::chrono::steady_clock::now();
    Expect(Call(&handler::APIHandler::BatchUpdateCards, "POST", "/api/" + std::string(kNS) + "/batch", body));
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/var/tmp") + "/quorvin-bench-feed-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  std::string dir = tmpl;

  auto admin = db::AdminDB::Open(dir);
  if (!admin) return std::fprintf(stderr, "admin: %s\n", admin.error().message().c_str()), 1;
  auto adminDB = std::make_shared<db::AdminDB>(std::move(*admin));
  if (!adminDB->CreateAccount("bench@example.com", kNS, "k", "Bench", "", "", true, "admin"))
    return std::fprintf(stderr, "account\n"), 1;
  Bench b;
  b.owner = adminDB->GetAccountByNamespace(kNS).value();
  auto cache = std::make_shared<cache::FilesystemCache>(dir + "/cache", 300);
  b.api = handler::NewAPIHandler(adminDB, cache, dir);
  {
    auto ndb = db::NamespaceDB::Open(dir, kNS).value();
    for (int i = 0; i < kBatch; ++i)
      b.cards.push_back(ndb.CreateCard("metric", "Load", R"({"label":"Load","value":"0"})", 60).value());
  }
  for (int i = 0; i < 20; ++i) b.Single(true), b.Single(false);  // warm up
  b.Batch(true);

  // Interleaved, so that load from other processes hits every kind alike.
  std::vector<double> withHistory, withoutHistory, batch, plainBatch;
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < 5; ++i) withHistory.push_back(b.Single(true)), withoutHistory.push_back(b.Single(false));
    batch.push_back(b.Batch(true));
    plainBatch.push_back(b.Batch(false));
  }
  double single = Median(withHistory), plain = Median(withoutHistory), many = Median(batch);
  std::printf("single update (records history)   %9.1f us\n", single);
  std::printf("single update (no number, no history) %5.1f us\n", plain);
  std::printf("batch of %d updates                %9.1f us\n", kBatch, many);
  std::printf("batch / single                     %9.2f x  (target <= 3)\n", many / single);
  std::printf("batch of %d, no history           %9.1f us  (%.2f x single without history)\n", kBatch,
              Median(plainBatch), Median(plainBatch) / plain);
  std::printf("with history / without             %9.2f x  (target <= 1.2)\n", single / plain);
  std::filesystem::remove_all(dir);
  return 0;
}
