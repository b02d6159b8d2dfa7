// Measures the computation of the platform statistics over 10,000
// namespaces (2 dashboards, 4 cards, 5 placements each), 10,000 accounts
// and 2,000 files in the render cache: what an administrator's visit to the
// statistics page pays at most once a minute (target: under 2 seconds).
//
// "cold" is the first computation of a fresh statistics cache with no memo
// file in the data directory (a first start, or one after the memo was
// lost): it reads every namespace file. It runs several times, each with a
// new cache and the memo file removed, and reports every run and their
// minimum and median; the machine is shared, so the wall time varies with
// its load. The namespace files lie as the server leaves them (the
// database, an empty WAL and the shared-memory index) and were last
// written seconds before, so each is read as a file alone. "restart" is
// the first computation of a fresh cache with the memo file that the last
// one left: only the files are examined, none is read. "next" is the
// computation a minute later with 1% of the namespaces changed (their WAL
// not folded in, some still open): only those are read again, through
// SQLite's locks.
#include <sqlite3.h>
#include <sys/resource.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "db/admin_db.h"
#include "db/figures_memo.h"
#include "db/namespace_db.h"
#include "db/stats_cache.h"
#include "platform/metrics/counters.h"
#include "platform/sqlite/sqlite.h"

namespace {

namespace fs = std::filesystem;
using quorvin::db::NamespaceDB;

constexpr int kNamespaces = 10000;
constexpr int kCacheFiles = 2000;
constexpr int kColdRuns = 5;

// CPU seconds (user + system) of the whole process so far.
double cpuSeconds() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

std::string name(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "bench%07d", i);
  return buf;
}

// One namespace file written through the real schema, copied for all with
// the empty WAL and the index that a closed handle leaves beside it.
void prepareNamespaces(const std::string& dataDir) {
  {
    auto db = NamespaceDB::Open(dataDir, "template");
    if (!db) die("open: " + db.error().message());
    const char* types[] = {"metric", "line-chart", "status", "quote"};
    int64_t d1 = db->CreateDashboard("Main", "midnight", 0).value();
    int64_t d2 = db->CreateDashboard("Second", "midnight", 0).value();
    for (int i = 0; i < 4; ++i) {
      int64_t card = db->CreateCard(types[i], "Card", R"({"value":"42"})", 60).value();
      (void)db->AttachCard(d1, card, i, "1x1");
      if (i == 0) (void)db->AttachCard(d2, card, 0, "2x1");
    }
  }
  NamespaceDB::SetIdleConnectionLimit(0);  // closes the file, folding its WAL in
  fs::path dir = fs::path(dataDir) / "namespaces";
  for (int i = 0; i < kNamespaces; ++i) {
    for (const char* suffix : {".db", ".db-wal", ".db-shm"}) {
      fs::copy_file(dir / ("template" + std::string(suffix)), dir / (name(i) + suffix));
    }
  }
  for (const char* suffix : {".db", ".db-wal", ".db-shm"}) fs::remove(dir / ("template" + std::string(suffix)));
  NamespaceDB::SetIdleConnectionLimit(32);  // as the server runs
}

void prepareAccounts(const std::string& dataDir) {
  auto conn = quorvin::sqlite::Connection::Open(dataDir + "/admin.db", SQLITE_OPEN_READWRITE);
  if (!conn) die("admin.db: " + conn.error().message());
  (void)conn->Exec("BEGIN");
  for (int i = 0; i < kNamespaces; ++i) {
    auto s = conn->Run(
        "INSERT INTO accounts (email, namespace, api_key, name, role, dashboard_count, created_at, last_view) "
        "VALUES (?, ?, ?, 'Bench', 'free', 2, datetime('now', ?), ?)",
        {name(i) + "@example.com", name(i), "key" + name(i), "-" + std::to_string(i % 60) + " days",
         i % 3 == 0 ? quorvin::sqlite::Value(nullptr) : quorvin::sqlite::Value("2025-01-01 10:00:00 +0000 UTC")});
    if (!s) die("insert: " + s.error().message());
  }
  (void)conn->Exec("COMMIT");
}

void prepareCache(const std::string& cacheDir) {
  for (int i = 0; i < kCacheFiles; ++i) {
    fs::path dir = fs::path(cacheDir) / name(i % 500);
    fs::create_directories(dir);
    std::ofstream(dir / (std::to_string(i) + ".html")) << std::string(2048, 'x');
  }
}

// One GetStats: wall seconds, CPU seconds and the record.
std::tuple<double, double, std::shared_ptr<const quorvin::model::AdminStats>> timed(quorvin::db::StatsCache& stats) {
  double cpu = cpuSeconds();
  auto start = std::chrono::steady_clock::now();
  auto s = stats.GetStats();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!s) die("stats: " + s.error().message());
  return {wall, cpuSeconds() - cpu, *s};
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/quorvin-bench-stats-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  std::string root = tmpl;
  std::string dataDir = root + "/data", cacheDir = root + "/cache";

  auto admin = quorvin::db::NewAdminDB(dataDir);
  if (!admin) die("admin: " + admin.error().message());
  auto shared = std::make_shared<quorvin::db::AdminDB>(std::move(*admin));
  std::printf("preparing %d namespaces, %d accounts, %d cache files...\n", kNamespaces, kNamespaces, kCacheFiles);
  prepareNamespaces(dataDir);
  prepareAccounts(dataDir);
  prepareCache(cacheDir);

  std::this_thread::sleep_for(std::chrono::seconds(3));  // the files are not being written now

  auto clock = std::chrono::steady_clock::now();
  auto newCache = [&] {
    return std::make_unique<quorvin::db::StatsCache>(std::chrono::seconds(60), shared, dataDir, cacheDir,
                                                     std::chrono::system_clock::now(), [&clock] { return clock; });
  };
  // The first computation of a fresh cache reads every namespace file.
  std::vector<double> colds;
  std::unique_ptr<quorvin::db::StatsCache> cache;
  std::shared_ptr<const quorvin::model::AdminStats> s;
  for (int run = 0; run < kColdRuns; ++run) {
    fs::remove(quorvin::db::FiguresMemoPath(dataDir));
    cache = newCache();
    auto [wall, cpu, stats] = timed(*cache);
    std::printf("cold computeStats %d over %d namespaces: %.3f s wall, %.3f s CPU\n", run + 1, kNamespaces, wall,
                cpu);
    if (s && (stats->TotalCards != s->TotalCards || stats->TotalDashboards != s->TotalDashboards)) {
      die("cold runs disagree");
    }
    colds.push_back(wall);
    s = stats;
  }
  std::sort(colds.begin(), colds.end());
  std::printf("cold: min %.3f s, median %.3f s (target < 2 s)\n", colds.front(), colds[colds.size() / 2]);
  std::printf("  accounts %lld, dashboards %lld, cards %lld, placements %lld, cache files %lld\n",
              static_cast<long long>(s->TotalAccounts), static_cast<long long>(s->TotalDashboards),
              static_cast<long long>(s->TotalCards), static_cast<long long>(s->TotalAttachedCards),
              static_cast<long long>(s->CacheFiles));
  if (s->TotalCards != 4LL * kNamespaces || s->TotalAttachedCards != 5LL * kNamespaces) die("wrong figures");

  // A new start with the memo the last computation left.
  int64_t readsBefore = quorvin::metrics::Get(quorvin::metrics::Counter::kStatsNamespaceRead);
  cache = newCache();
  auto [restart, restartCPU, sr] = timed(*cache);
  std::printf("restart computeStats (memo file kept): %.3f s wall, %.3f s CPU, %lld files read\n", restart,
              restartCPU,
              static_cast<long long>(quorvin::metrics::Get(quorvin::metrics::Counter::kStatsNamespaceRead) -
                                     readsBefore));
  if (sr->TotalCards != s->TotalCards) die("the restart disagrees");

  // A minute later 1% of the namespaces have changed; only those are opened.
  for (int i = 0; i < kNamespaces; i += 100) {
    auto db = NamespaceDB::Open(dataDir, name(i));
    if (!db || !db->CreateCard("metric", "New", "{}", 0)) die("change " + name(i));
  }
  clock += std::chrono::seconds(61);
  auto [warm, warmCPU, s2] = timed(*cache);
  std::printf("next computeStats (100 namespaces changed): %.3f s wall, %.3f s CPU (target < 2 s)\n", warm,
              warmCPU);
  if (s2->TotalCards != s->TotalCards + kNamespaces / 100) die("the changed namespaces were not counted");

  shared->Close();
  std::error_code ec;
  fs::remove_all(root, ec);
  return colds[colds.size() / 2] < 2.0 && restart < 2.0 && warm < 2.0 ? 0 : 1;
}
