#include "db/stats_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "db/namespace_db.h"

namespace quorvin::db {

namespace fs = std::filesystem;

namespace {

// Running totals of the namespace walk.
struct NamespaceTotals {
  int64_t dashboards = 0;
  int64_t cards = 0;
  int64_t placements = 0;
  std::map<std::string, int64_t> types;
};

int64_t countOrZero(Result<int64_t> r) { return r ? *r : 0; }

// Adds one namespace database's figures; a failed statement adds nothing.
void addNamespace(NamespaceDB& ns, NamespaceTotals& t) {
  t.dashboards += countOrZero(ns.QueryInt("SELECT COUNT(*) FROM dashboards"));
  t.cards += countOrZero(ns.QueryInt("SELECT COUNT(*) FROM cards"));
  t.placements += countOrZero(ns.QueryInt("SELECT COUNT(*) FROM dashboard_cards"));
  if (auto rows = ns.QueryTextCounts("SELECT type, COUNT(*) FROM cards GROUP BY type")) {
    for (const auto& [type, count] : *rows) t.types[type] += count;
  }
}

// Walks dataDir/namespaces: every file (not directory) named "<ns>.db" that
// opens as a namespace database. A missing directory has no namespaces;
// any other listing failure is the walk's error.
Result<NamespaceTotals> walkNamespaces(const std::string& dataDir) {
  NamespaceTotals totals;
  fs::path dir = fs::path(dataDir) / "namespaces";
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return totals;
  if (ec) return Fail("open " + dir.string() + ": " + ec.message());
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) continue;
    std::string name = it->path().filename().string();
    if (name.ends_with(".db")) names.push_back(std::move(name));
  }
  if (ec) return Fail("read " + dir.string() + ": " + ec.message());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    auto ns = NewNamespaceDB(dataDir, std::string_view(name).substr(0, name.size() - 3));
    if (!ns) continue;
    addNamespace(*ns, totals);
    ns->Close();
  }
  return totals;
}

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

Result<model::AdminStats> StatsCache::computeStats() const {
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

  auto totals = walkNamespaces(dataDir_);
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
