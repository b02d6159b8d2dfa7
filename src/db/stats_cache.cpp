#include "db/stats_cache.h"

#include <sqlite3.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "db/connection_settings.h"
#include "db/dirs.h"
#include "db/rows.h"

namespace quorvin::db {

namespace fs = std::filesystem;

namespace {

// The state of a namespace file (and of its WAL, zero when absent or
// empty) that its figures were read from. Any write through SQLite changes
// the WAL's or the file's size or modification time. An empty WAL holds
// nothing: SQLite creates one when a connection opens and removes it when
// the last one closes, which changes no figure.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime = 0;  // nanoseconds since the epoch
  dev_t walDev = 0;
  ino_t walIno = 0;
  off_t walSize = 0;
  int64_t walMtime = 0;
  bool operator==(const FileStamp&) const = default;
};

// One namespace's figures.
struct NamespaceFigures {
  int64_t dashboards = 0;
  int64_t cards = 0;
  int64_t placements = 0;
  std::vector<std::pair<std::string, int64_t>> types;
};

int64_t nanosOf(const struct timespec& ts) { return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec; }

// The stamp of path and path-wal; nullopt when the file cannot be examined
// or was modified so recently that a write in the same clock tick could
// still follow unnoticed (such figures are read but not remembered).
std::optional<FileStamp> stampOf(const std::string& path) {
  constexpr int64_t kSettled = 2'000'000'000;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp s{st.st_dev, st.st_ino, st.st_size, nanosOf(st.st_mtim)};
  struct stat wal {};
  if (::stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0) {
    s.walDev = wal.st_dev;
    s.walIno = wal.st_ino;
    s.walSize = wal.st_size;
    s.walMtime = nanosOf(wal.st_mtim);
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (nanosOf(now) - std::max(s.mtime, s.walMtime) < kSettled) return std::nullopt;
  return s;
}

int64_t countOrZero(Result<int64_t> r) { return r ? *r : 0; }

// Reads one namespace database's figures; a failed statement counts 0.
NamespaceFigures readNamespace(sqlite::Connection& conn) {
  NamespaceFigures f;
  f.dashboards = countOrZero(QueryInt(conn, "SELECT COUNT(*) FROM dashboards"));
  f.cards = countOrZero(QueryInt(conn, "SELECT COUNT(*) FROM cards"));
  f.placements = countOrZero(QueryInt(conn, "SELECT COUNT(*) FROM dashboard_cards"));
  if (auto rows = QueryTextCounts(conn, "SELECT type, COUNT(*) FROM cards GROUP BY type")) f.types = std::move(*rows);
  return f;
}

// A read-only handle on an existing namespace file: the walk only counts,
// so it skips what opening for the API does (directories, schema, WAL
// settings) and creates nothing. A file that is missing or not a database
// gives an error.
Result<sqlite::Connection> openForCounting(const std::string& path) {
  auto conn = sqlite::Connection::Open(path, SQLITE_OPEN_READONLY);
  if (!conn) return Fail(conn.error());
  if (auto s = conn->SetBusyTimeout(kBusyTimeoutMs); !s) return Fail(s.error());
  return conn;
}

}  // namespace

// What each namespace file held at the last walk, by file name.
struct StatsCache::NamespaceMemo {
  struct Entry {
    FileStamp stamp;
    NamespaceFigures figures;
    bool settled = true;  // false: read again next time
  };
  std::unordered_map<std::string, Entry> entries;
};

namespace {

// The figures of names[i] for i = first, first + step, ...: remembered
// ones when the file is unchanged since, else read from the database (a
// file that does not open as one is skipped).
void readNamespaces(const std::string& dataDir, const std::vector<std::string>& names, size_t first, size_t step,
                    const StatsCache::NamespaceMemo& old, StatsCache::NamespaceMemo& fresh) {
  std::string dir = (fs::path(dataDir) / "namespaces").string() + "/";
  for (size_t i = first; i < names.size(); i += step) {
    const std::string& name = names[i];
    std::optional<FileStamp> stamp = stampOf(dir + name);
    if (auto it = old.entries.find(name); stamp && it != old.entries.end() && it->second.stamp == *stamp) {
      fresh.entries.emplace(name, it->second);
      continue;
    }
    auto conn = openForCounting(dir + name);
    if (!conn) continue;
    NamespaceFigures figures = readNamespace(*conn);
    // Remembered under the state before the read: a write since then (or
    // by the opening itself) shows as a change next time.
    fresh.entries.emplace(name, StatsCache::NamespaceMemo::Entry{stamp.value_or(FileStamp{}), std::move(figures),
                                                                 stamp.has_value()});
  }
}

}  // namespace

Result<StatsCache::NamespaceTotals> StatsCache::walkNamespaces() {
  auto names = ListNamespaceFiles(dataDir_);
  if (!names) return Fail(names.error());
  // Opening a database costs mostly file system calls (the file, its WAL
  // and shared-memory index, their locks), so the files are shared out
  // among a few threads, each with its own handles.
  constexpr size_t kPerThread = 256;  // below this one thread does it all
  size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency() * 2, 2, 8);
  threads = std::min(threads, std::max<size_t>(1, names->size() / kPerThread));
  static const NamespaceMemo kEmpty;
  const NamespaceMemo& old = memo_ ? *memo_ : kEmpty;
  std::vector<NamespaceMemo> parts(threads);
  std::vector<std::thread> workers;
  for (size_t t = 1; t < threads; ++t) {
    workers.emplace_back([&, t] { readNamespaces(dataDir_, *names, t, threads, old, parts[t]); });
  }
  readNamespaces(dataDir_, *names, 0, threads, old, parts[0]);
  for (std::thread& w : workers) w.join();

  NamespaceTotals totals;
  auto memo = std::make_unique<NamespaceMemo>();
  for (NamespaceMemo& part : parts) {
    for (auto& [name, entry] : part.entries) {
      const NamespaceFigures& f = entry.figures;
      totals.dashboards += f.dashboards;
      totals.cards += f.cards;
      totals.placements += f.placements;
      for (const auto& [type, count] : f.types) totals.types[type] += count;
      if (entry.settled) memo->entries.emplace(name, std::move(entry));
    }
  }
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
