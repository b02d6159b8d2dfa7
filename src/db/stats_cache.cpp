#include "db/stats_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "db/dirs.h"
#include "db/figures_memo.h"
#include "db/namespace_figures.h"
#include "db/rows.h"
#include "platform/metrics/counters.h"

namespace quorvin::db {

namespace fs = std::filesystem;

namespace {

int64_t countOrZero(Result<int64_t> r) { return r ? *r : 0; }

// One thread's share of a walk: the figures of its files, with whether
// each may be remembered, and how many files it read.
struct WalkPart {
  struct Found {
    std::string name;
    MemoEntry entry;
    bool settled = false;  // false: read again next time
  };
  std::vector<Found> found;
  int64_t reads = 0;
};

// The figures of names[i] for i = first, first + step, ...: remembered
// ones when the file is unchanged since, else read from the database (a
// file that does not open as one is skipped).
void readNamespaces(const NamespaceDir& dir, const std::vector<std::string>& names, size_t first, size_t step,
                    const FiguresMemo& old, WalkPart& part) {
  for (size_t i = first; i < names.size(); i += step) {
    const std::string& name = names[i];
    std::optional<FileStamp> stamp = dir.Stamp(name);
    bool settled = stamp && IsSettled(*stamp);
    if (auto it = old.find(name); settled && it != old.end() && it->second.stamp == *stamp) {
      part.found.push_back({name, it->second, true});
      continue;
    }
    FileFigures read = dir.Read(name, stamp);
    ++part.reads;
    if (!read.figures) continue;
    // Remembered under the state before the read: a write since then (or
    // by the opening itself) shows as a change next time.
    part.found.push_back({name, MemoEntry{stamp.value_or(FileStamp{}), std::move(*read.figures)}, settled});
  }
}

}  // namespace

Result<StatsCache::NamespaceTotals> StatsCache::walkNamespaces() {
  auto names = ListNamespaceFiles(dataDir_);
  if (!names) return Fail(names.error());
  // After a start, the figures remembered by the last run of the server.
  if (!memo_) memo_ = std::make_unique<FiguresMemo>(LoadFiguresMemo(FiguresMemoPath(dataDir_)));
  std::optional<NamespaceDir> dir;
  if (!names->empty()) {
    auto opened = NamespaceDir::Open((fs::path(dataDir_) / "namespaces").string());
    if (!opened) return Fail(opened.error());
    dir.emplace(std::move(*opened));
  }
  // Reading a file is mostly file system calls and SQLite's own work on
  // one handle, with little shared between files, so the files are shared
  // out among one thread per core, each with its own handles.
  constexpr size_t kPerThread = 256;  // below this one thread does it all
  size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  threads = std::min(threads, std::max<size_t>(1, names->size() / kPerThread));
  const FiguresMemo& old = *memo_;
  std::vector<WalkPart> parts(threads);
  if (dir) {
    std::vector<std::thread> workers;
    for (size_t t = 1; t < threads; ++t) {
      workers.emplace_back([&, t] { readNamespaces(*dir, *names, t, threads, old, parts[t]); });
    }
    readNamespaces(*dir, *names, 0, threads, old, parts[0]);
    for (std::thread& w : workers) w.join();
  }

  NamespaceTotals totals;
  auto memo = std::make_unique<FiguresMemo>();
  int64_t reads = 0;
  for (WalkPart& part : parts) {
    reads += part.reads;
    for (WalkPart::Found& f : part.found) {
      const NamespaceFigures& fig = f.entry.figures;
      totals.dashboards += fig.dashboards;
      totals.cards += fig.cards;
      totals.placements += fig.placements;
      for (const auto& [type, count] : fig.types) totals.types[type] += count;
      if (f.settled) memo->emplace(std::move(f.name), std::move(f.entry));
    }
  }
  metrics::Add(metrics::Counter::kStatsNamespaceRead, reads);
  // Kept for the next start when it differs; failing to keep it costs
  // that start a full walk, nothing else.
  if (reads > 0 || memo->size() != old.size()) (void)SaveFiguresMemo(FiguresMemoPath(dataDir_), *memo);
  memo_ = std::move(memo);
  return totals;
}

namespace {

// Number and total size of the files below the cache directory; whatever
// cannot be examined is skipped.
void walkCache(const std::string& cacheDir, int64_t& files, int64_t& bytes) {
  std::error_code ec;
  fs::recursive_directory_iterator it(cacheDir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    ++files;
    bytes += static_cast<int64_t>(st.st_size);
  }
}

// The per-type totals, largest first (equal counts by name).
model::List<model::TypeCount> typeDistribution(const std::map<std::string, int64_t>& types) {
  if (types.empty()) return std::nullopt;
  std::vector<model::TypeCount> out;
  for (const auto& [type, count] : types) out.push_back({type, count});
  std::stable_sort(out.begin(), out.end(),
                   [](const model::TypeCount& a, const model::TypeCount& b) { return a.Count > b.Count; });
  return out;
}

// Registrations per UTC day since the boundary; absent when none or when
// the statement fails.
model::List<model::DailyCount> recentRegistrations(AdminDB& admin, const std::string& since) {
  auto rows = admin.QueryTextCounts(
      "SELECT date(created_at) as d, COUNT(*) as cnt\n"
      "FROM accounts\n"
      "WHERE created_at >= ?\n"
      "GROUP BY d\n"
      "ORDER BY d ASC",
      {since});
  if (!rows || rows->empty()) return std::nullopt;
  std::vector<model::DailyCount> out;
  for (auto& [day, count] : *rows) out.push_back({std::move(day), count});
  return out;
}

}  // namespace

StatsBoundaries statsBoundaries(const clock::Time& now) {
  StatsBoundaries b;
  b.Active7d = clock::FormatStored(clock::AddDays(now, -7));
  b.Active30d = clock::FormatStored(clock::AddDays(now, -30));
  b.Today = clock::FormatDatabaseUTC(clock::StartOfDay(now));
  b.Week = clock::FormatDatabaseUTC(clock::StartOfWeek(now));
  b.Month = clock::FormatDatabaseUTC(clock::StartOfMonth(now));
  b.Registrations = clock::FormatDatabaseUTC(clock::AddDays(now, -13));
  return b;
}

StatsCache::~StatsCache() = default;

StatsCache::StatsCache(std::chrono::nanoseconds ttl, std::shared_ptr<AdminDB> adminDB, std::string dataDir,
                       std::string cacheDir, std::chrono::system_clock::time_point start, Monotonic monotonic)
    : ttl_(ttl),
      adminDB_(std::move(adminDB)),
      dataDir_(std::move(dataDir)),
      cacheDir_(std::move(cacheDir)),
      monotonic_(std::move(monotonic)) {
  // Uptime is measured on the monotonic clock from the wall-clock start.
  startTime_ = now() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::system_clock::now() - start);
}

std::chrono::steady_clock::time_point StatsCache::now() const {
  return monotonic_ ? monotonic_() : std::chrono::steady_clock::now();
}

Result<std::shared_ptr<const model::AdminStats>> StatsCache::GetStats() {
  std::lock_guard lock(mu_);
  if (data_ && now() - timestamp_ < ttl_) return data_;
  auto fresh = computeStats();
  if (!fresh) return Fail(fresh.error());
  data_ = std::make_shared<const model::AdminStats>(std::move(*fresh));
  timestamp_ = now();
  return data_;
}

Result<model::AdminStats> StatsCache::computeStats() {
  StatsBoundaries b = statsBoundaries(clock::Now());
  model::AdminStats s;
  AdminDB& admin = *adminDB_;
  auto count = [&](std::string_view sql, std::vector<sqlite::Value> params = {}) {
    return countOrZero(admin.QueryInt(sql, params));
  };
  s.TotalAccounts = count("SELECT COUNT(*) FROM accounts");
  s.Active7d = count("SELECT COUNT(*) FROM accounts WHERE last_view > ?", {b.Active7d});
  s.Active30d = count("SELECT COUNT(*) FROM accounts WHERE last_view > ?", {b.Active30d});
  s.NewToday = count("SELECT COUNT(*) FROM accounts WHERE created_at >= ?", {b.Today});
  s.NewThisWeek = count("SELECT COUNT(*) FROM accounts WHERE created_at >= ?", {b.Week});
  s.NewThisMonth = count("SELECT COUNT(*) FROM accounts WHERE created_at >= ?", {b.Month});
  s.PublicShares = count("SELECT COUNT(*) FROM public_tokens");
  s.RecentRegistrations = recentRegistrations(admin, b.Registrations);

  auto totals = walkNamespaces();
  if (!totals) return Fail(totals.error());
  s.TotalDashboards = totals->dashboards;
  s.TotalCards = totals->cards;
  s.TotalAttachedCards = totals->placements;
  s.OrphanedCards = std::max<int64_t>(0, s.TotalCards - s.TotalAttachedCards);
  s.CardTypeDistribution = typeDistribution(totals->types);
  if (s.TotalAccounts > 0) {
    s.AvgDashboardsPerUser = static_cast<double>(s.TotalDashboards) / static_cast<double>(s.TotalAccounts);
  }
  if (s.TotalDashboards > 0) {
    s.AvgCardsPerDashboard = static_cast<double>(s.TotalAttachedCards) / static_cast<double>(s.TotalDashboards);
  }
  walkCache(cacheDir_, s.CacheFiles, s.CacheSizeBytes);
  s.Uptime = std::chrono::duration_cast<std::chrono::nanoseconds>(now() - startTime_).count();
  s.HealthOK = static_cast<bool>(admin.Ping());
  return s;
}

std::shared_ptr<StatsCache> NewStatsCache(std::chrono::nanoseconds ttl, std::shared_ptr<AdminDB> adminDB,
                                          std::string dataDir, std::string cacheDir,
                                          std::chrono::system_clock::time_point start) {
  return std::make_shared<StatsCache>(ttl, std::move(adminDB), std::move(dataDir), std::move(cacheDir), start);
}

}  // namespace quorvin::db
