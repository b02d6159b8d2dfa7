// The card schema gate at start-up, on data directories that older versions
// of the server left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sqlite/sqlite.h"
#include "testutil/legacy_namespace.h"
#include "testutil/server_process.h"

namespace quorvin {
namespace {

using testutil::CardRow;
using testutil::InsertCard;
using testutil::MakeNamespaceFile;
using testutil::NamespaceSchema;
using testutil::ReadCardRows;
using testutil::ServerProcess;

// Message logged when the server starts walking cards. A run that converts expects kDoneLine as
// the very next message, and a start that finds the stored version must log neither line.
constexpr const char* kStartLine = "Running card type migration...";
constexpr const char* kDoneLine = "Card migration complete";

struct LegacyCard {
  const char* type;
  const char* data;
  // The new type the card must carry after the migration; in this table it is one of metric,
  // line-chart, bar-list, progress, status, event-list, calendar, quote and weather.
  const char* wantType;
  // Fields the migration adds are part of the expected text. For example, "orders" has a change
  // but no change_color and gains "emerald", while "pageviews" has no change and gains none.
  // "queue" with current 1 and max 3 gains used 1, total 3 and pct 1/3*100 = 33.33333333333333,
  // and its unit becomes an empty string.
  const char* wantData;
};

// One card of every legacy type, as their owners' programs filled them.
const LegacyCard kLegacyCards[] = {
    {"users", R"({"value": "4,210", "change": "+5.1%", "sparkline": [120, 132, 128, 140]})", "metric",
     R"({"change":"+5.1%","change_color":"emerald","label":"Active Users","sparkline":[120,132,128,140],"value":"4,210"})"},
    {"sales", R"({"label": "Sales today", "value": "$12,540", "change": "+8.2%", "change_color": "emerald"})", "metric",
     R"({"change":"+8.2%","change_color":"emerald","label":"Sales today","value":"$12,540"})"},
    {"conversion", R"({"value": "3.2%", "change": "-0.4%", "change_color": "rose"})", "metric",
     R"({"change":"-0.4%","change_color":"rose","label":"Conversion","value":"3.2%"})"},
    {"orders", R"({"value": 1284, "change": "+12"})", "metric",
     R"({"change":"+12","change_color":"emerald","label":"Orders","value":1284})"},
    {"pageviews", R"({"value": "48.2k", "sparkline": [3, 5, 4, 8]})", "metric",
     R"({"label":"Pageviews","sparkline":[3,5,4,8],"value":"48.2k"})"},
    {"database", R"({"value": "42 ms", "sub": "p95 query time"})", "metric",
     R"({"label":"Database","sub":"p95 query time","value":"42 ms"})"},
    {"emails", R"({"value": 2500000, "change": "+2%"})", "metric",
     R"({"change":"+2%","change_color":"emerald","label":"Emails","value":2500000})"},
    {"uptime", R"({"value": "99.98%"})", "metric", R"({"label":"Uptime","value":"99.98%"})"},
    {"actions", R"({"value": 37, "label": "Deploy actions"})", "metric", R"({"label":"Deploy actions","value":37})"},
    {"performance", R"({"value": "1.2s", "change": "-0.3s", "change_color": "emerald"})", "metric",
     R"({"change":"-0.3s","change_color":"emerald","label":"Performance","value":"1.2s"})"},
    {"social", R"({"value": "12.4k", "change": "+340 followers"})", "metric",
     R"({"change":"+340 followers","change_color":"emerald","label":"Social","value":"12.4k"})"},
    {"security", R"({"value": 0, "sub": "open incidents"})", "metric",
     R"({"label":"Security","sub":"open incidents","value":0})"},
    {"cache", R"({"value": "94.5%", "change": "hit rate"})", "metric",
     R"({"change":"hit rate","change_color":"emerald","label":"Cache","value":"94.5%"})"},
    {"ssl", R"({"value": "87 days", "sub": "until expiry"})", "metric",
     R"({"label":"SSL","sub":"until expiry","value":"87 days"})"},
    {"team", R"({"value": 14})", "metric", R"({"label":"Team","value":14})"},
    {"response", R"({"value": "230ms", "change": "+12ms", "change_color": "amber"})", "metric",
     R"({"change":"+12ms","change_color":"amber","label":"Response","value":"230ms"})"},
    {"error", R"({"value": "0.42%", "change": "+0.1%"})", "metric",
     R"({"change":"+0.1%","change_color":"emerald","label":"Error Rate","value":"0.42%"})"},
    {"latency", R"({"value": 87.5, "unit": "ms"})", "metric", R"({"label":"Latency","unit":"ms","value":87.5})"},
    {"products", R"({"value": 312, "change": "+4 this week"})", "metric",
     R"({"change":"+4 this week","change_color":"emerald","label":"Products","value":312})"},
    {"growth-metric", R"({"value": "+18%", "sparkline": [1, 2, 3]})", "metric",
     R"({"label":"Growth","sparkline":[1,2,3],"value":"+18%"})"},
    {"backups", R"({"status": "OK", "last": "2h ago", "next": "in 22h"})", "metric",
     R"({"change":"Last: 2h ago","change_color":"emerald","footer":"Next: in 22h","label":"Backups","value":"OK"})"},
    {"logs", R"({"count": 15230, "error_count": 42})", "metric",
     R"({"change":"Errors: 42","change_color":"rose","label":"Logs","value":15230})"},
    {"cpu", R"({"value": 42, "status": "warning", "cores": 8})", "metric",
     R"({"cores":8,"label":"CPU Usage","status":"warning","status_color":"amber","value":"42%"})"},
    {"revenue",
     R"({"label": "Revenue", "value": "$12,540", "change": "+8.2%", "labels": ["Mon", "Tue", "Wed"], "data": [8200, 9200, 8900]})",
     "line-chart",
     R"j({"change":"+8.2%","datasets":[{"backgroundColor":"rgba(16, 185, 129, 0.15)","borderColor":"#10b981",)j"
     R"("borderWidth":2,"data":[8200,9200,8900],"fill":true,"label":"Revenue","pointHoverRadius":4,"pointRadius":0,)"
     R"("tension":0.4}],"label":"Total Revenue","labels":["Mon","Tue","Wed"],"value":"$12,540"})"},
    {"network",
     R"({"labels": ["10:00", "10:05"], "inbound": [120.5, 98], "outbound": [40, 55.25], "in_total": "218.5 MB", "out_total": "95.25 MB"})",
     "line-chart",
     R"j({"datasets":[{"backgroundColor":"rgba(6, 182, 212, 0.2)","borderColor":"#06b6d4","borderWidth":2,)j"
     R"("data":[120.5,98],"fill":true,"label":"Inbound","pointRadius":0,"tension":0.4},)"
     R"j({"backgroundColor":"rgba(139, 92, 246, 0.15)","borderColor":"#8b5cf6","borderWidth":2,"data":[40,55.25],)j"
     R"("fill":true,"label":"Outbound","pointRadius":0,"tension":0.4}],"label":"Network Traffic","labels":["10:00","10:05"]})"},
    {"geo",
     R"({"label": "Visitors", "regions": [{"name": "US East", "pct": 42, "color": "#38bdf8"}, {"name": "EU West", "pct": 31, "color": "#818cf8"}]})",
     "bar-list",
     R"({"items":[{"color":"#38bdf8","name":"US East","pct":42},{"color":"#818cf8","name":"EU West","pct":31}],"label":"Visitors"})"},
    {"sources", R"({"sources": [{"name": "Google", "pct": 55, "color": "#34d399"}]})", "bar-list",
     R"({"items":[{"color":"#34d399","name":"Google","pct":55}]})"},
    {"growth", R"({"label": "Segments", "segments": [{"name": "Pro", "pct": 12.5, "color": "#f472b6"}]})", "bar-list",
     R"({"items":[{"color":"#f472b6","name":"Pro","pct":12.5}],"label":"Segments"})"},
    {"tasks",
     R"({"tasks": [{"name": "Done", "pct": 70, "color": "#34d399"}, {"name": "Open", "pct": 30, "color": "#f59e0b"}]})",
     "bar-list", R"({"items":[{"color":"#34d399","name":"Done","pct":70},{"color":"#f59e0b","name":"Open","pct":30}]})"},
    {"memory", R"({"label": "Memory", "used": "28.5", "total": "32", "unit": "GB", "pct": 89.1})", "progress",
     R"({"label":"Memory","pct":89.1,"total":"32","unit":"GB","used":"28.5"})"},
    {"storage", R"({"label": "Disk", "used": 412, "total": 1000, "unit": "GB", "pct": 41.2})", "progress",
     R"({"label":"Disk","pct":41.2,"total":1000,"unit":"GB","used":412})"},
    {"bandwidth", R"({"used": "1.2", "total": "5", "unit": "TB", "pct": 24})", "progress",
     R"({"pct":24,"total":"5","unit":"TB","used":"1.2"})"},
    {"queue", R"({"label": "Jobs", "current": 1, "max": 3, "unit": "jobs"})", "progress",
     R"({"current":1,"label":"Jobs","max":3,"pct":33.33333333333333,"total":3,"unit":"","used":1})"},
    {"servers", R"({"healthy": 8, "warning": 2, "critical": 1})", "status",
     R"({"items":[{"color":"emerald","name":"Healthy","value":8},{"color":"amber","name":"Warning","value":2},)"
     R"({"color":"rose","name":"Critical","value":1}],"label":"Server Status"})"},
    {"deploy", R"({"version": "v2.3.1", "status": "success", "time": "14:02"})", "status",
     R"({"items":[{"color":"emerald","name":"Version","value":"v2.3.1"},{"color":"emerald","name":"Status","value":"SUCCESS"},)"
     R"({"color":"slate","name":"Time","value":"14:02"}],"label":"Deploy"})"},
    {"activity", R"({"label": "Recent", "events": [{"color": "#38bdf8", "text": "Deployment completed", "time": "2m ago"}]})",
     "event-list", R"({"items":[{"color":"#38bdf8","text":"Deployment completed","time":"2m ago"}],"label":"Activity"})"},
    {"notifications", R"({"unread": 5, "items": [{"color": "#f472b6", "text": "New sign-up", "time": "1m ago"}]})",
     "event-list",
     R"({"badge":5,"items":[{"color":"#f472b6","text":"New sign-up","time":"1m ago"}],"label":"Notifications"})"},
    {"calendar",
     "{\n  \"events\": [\n    {\"month_short\": \"AUG\", \"day\": \"12\", \"title\": \"Sprint review & demo\", \"time\": \"10:00\"}\n  ]\n}",
     "calendar", R"({"events":[{"day":"12","month_short":"AUG","time":"10:00","title":"Sprint review \u0026 demo"}]})"},
    {"quote", R"({"text": "Simplicity is the ultimate sophistication.", "author": "Leonardo da Vinci"})", "quote",
     R"({"author":"Leonardo da Vinci","text":"Simplicity is the ultimate sophistication."})"},
    {"weather", R"({"temp": 22, "condition": "partly cloudy", "high": 26, "low": 18, "location": "<Berlin>"})", "weather",
     R"({"condition":"partly cloudy","high":26,"location":"\u003cBerlin\u003e","low":18,"temp":22})"},
};

// Log messages without their time prefix.
std::vector<std::string> MessagesWithoutTime(const std::string& err) {
  // Removes the first 20 characters of each line, which is the length of a "YYYY/MM/DD HH:MM:SS "
  // prefix. A line of 20 characters or fewer is kept whole, so a short unprefixed line still shows
  // up in the list.
  std::vector<std::string> out;
  std::stringstream ss(err);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line.size() > 20 ? line.substr(20) : line);
  return out;
}

// Matches a whole message, not a substring, so the caller must pass the complete text after the
// time prefix.
bool Logged(const std::string& err, const std::string& message) {
  for (const std::string& m : MessagesWithoutTime(err))
    if (m == message) return true;
  return false;
}

// The stored card schema version; nullopt when none is stored.
std::optional<int64_t> StoredVersion(const std::string& dataDir) {
  // The flags leave out SQLITE_OPEN_CREATE, so reading the version does not itself create
  // admin.db. A missing database reads as no version.
  auto c = sqlite::Connection::Open(dataDir + "/admin.db", SQLITE_OPEN_READWRITE);
  if (!c) return std::nullopt;
  auto st = c->Prepare("SELECT version FROM schema_version WHERE key = 'cards'");
  // A failed prepare (for example, no schema_version table), a failed step and a missing 'cards'
  // row all give nullopt. Value_or(false) treats a step error the same as an empty result.
  if (!st || !st->Step().value_or(false)) return std::nullopt;
  return st->ColumnInt(0);
}

std::string FileBytes(const std::string& path) {
  // Reads in binary mode so the bytes can be compared exactly before and after a run. A file that
  // cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts the server on dataDir, checks it came up and stops it; returns its log.
std::string StartAndStop(const std::string& dataDir) {
  ServerProcess server({.data_dir = dataDir});
  // EXPECT rather than ASSERT, so the function still signals, waits and returns the log to the
  // caller even when start-up failed.
  EXPECT_TRUE(server.ready()) << server.Stderr();
  server.Signal(SIGTERM);
  // A clean stop after SIGTERM must exit with status 0.
  EXPECT_EQ(server.Wait(15000), 0);
  return server.Stderr();
}

// Two namespace files: one with the older schema holding all legacy cards plus two current ones,
// and one with the current schema. The test checks one start converts by card type in both files,
// stores version 1, and that a second start changes nothing.
TEST(CardMigrationE2E, ConvertsEveryLegacyTypeOnceAndLeavesCurrentCards) {
  testutil::TempDir tmp;
  const std::string data = tmp.Join("data");
  // An older file: no refresh_interval, all forty legacy types, current cards beside them.
  MakeNamespaceFile(data, "Legacy000001", NamespaceSchema::kWithoutRefreshInterval);
  // The title of each legacy card is its own type name, so the check that the title is unchanged
  // also shows which table row a stored row came from.
  for (const LegacyCard& c : kLegacyCards) InsertCard(data, "Legacy000001", c.type, c.type, c.data);
  // The irregular spacing is deliberate: a card already of a current type must come back with its
  // original text, which shows it was not parsed and written out again.
  const std::string keptMetric = R"({ "label": "Signups", "value": "1,024" })";
  InsertCard(data, "Legacy000001", "metric", "Signups", keptMetric);
  // A current type with an empty object is also expected to stay as is, with its update stamp
  // unchanged.
  InsertCard(data, "Legacy000001", "clock", "Clock", "{}");
  // A current file with a mix.
  MakeNamespaceFile(data, "Current00002", NamespaceSchema::kCurrent);
  InsertCard(data, "Current00002", "status", "Status", R"({"label":"S","items":[]})");
  // A legacy type inside a current-schema file is still converted, so the migration goes by card
  // type and not by file schema. The expected result uppercases "Failed" and colours it rose.
  InsertCard(data, "Current00002", "deploy", "Deploy", R"({"status": "Failed"})");
  // An unknown type with non-object data is left untouched and does not stop start-up, unlike the
  // legacy "sales" card with array data in the next test.
  InsertCard(data, "Current00002", "my-widget", "Unknown", R"([1, 2])");

  std::string log = StartAndStop(data);
  auto messages = MessagesWithoutTime(log);
  // Only the first start message is used, and the done message must follow it directly, with
  // nothing logged in between.
  auto start = std::find(messages.begin(), messages.end(), kStartLine);
  ASSERT_NE(start, messages.end()) << log;
  // Checked before dereferencing start + 1, so a log that ends at the start line fails the test
  // instead of reading past the end.
  ASSERT_NE(start + 1, messages.end());
  EXPECT_EQ(*(start + 1), kDoneLine) << log;
  EXPECT_EQ(StoredVersion(data), 1);

  auto legacy = ReadCardRows(data, "Legacy000001");
  // The loop pairs stored rows with table rows by index, so it relies on ReadCardRows returning
  // rows in insertion order: the 40 legacy cards, then the kept metric, then the clock.
  ASSERT_EQ(legacy.size(), std::size(kLegacyCards) + 2);
  for (size_t i = 0; i < std::size(kLegacyCards); ++i) {
    const LegacyCard& want = kLegacyCards[i];
    EXPECT_EQ(legacy[i].type, want.wantType) << want.type;
    EXPECT_EQ(legacy[i].data, want.wantData) << want.type;
    EXPECT_EQ(legacy[i].title, want.type);
    // A converted card gets a new update stamp but keeps its creation stamp. The refresh value
    // reads 0 in a file whose schema has no refresh_interval column.
    EXPECT_NE(legacy[i].updated, testutil::kOldStamp) << want.type;
    EXPECT_EQ(legacy[i].created, testutil::kOldStamp) << want.type;
    EXPECT_EQ(legacy[i].refresh, 0) << want.type;
  }
  // The row right after the legacy cards is the metric inserted with irregular spacing. Its text
  // and stamp must be unchanged.
  const CardRow& kept = legacy[std::size(kLegacyCards)];
  EXPECT_EQ(kept.type, "metric");
  EXPECT_EQ(kept.data, keptMetric);
  EXPECT_EQ(kept.updated, testutil::kOldStamp);
  EXPECT_EQ(legacy.back().data, "{}");
  EXPECT_EQ(legacy.back().updated, testutil::kOldStamp);

  auto current = ReadCardRows(data, "Current00002");
  ASSERT_EQ(current.size(), 3u);
  // A current "status" card is kept byte for byte with its old stamp, even though it sits in the
  // same file as a converted one.
  EXPECT_EQ(current[0].data, R"({"label":"S","items":[]})");
  EXPECT_EQ(current[0].updated, testutil::kOldStamp);
  EXPECT_EQ(current[1].type, "status");
  EXPECT_EQ(current[1].data, R"({"items":[{"color":"rose","name":"Status","value":"FAILED"}],"label":"Deploy"})");
  EXPECT_EQ(current[2].type, "my-widget");
  EXPECT_EQ(current[2].data, "[1, 2]");

  // The next start finds version 1: nothing is walked, nothing logged.
  std::string again = StartAndStop(data);
  EXPECT_FALSE(Logged(again, kStartLine)) << again;
  EXPECT_FALSE(Logged(again, kDoneLine)) << again;
  // Whole rows are compared, update stamps included, so any rewrite on the second start would fail
  // here even if the text came out the same.
  EXPECT_EQ(ReadCardRows(data, "Legacy000001"), legacy);
  EXPECT_EQ(ReadCardRows(data, "Current00002"), current);
}

// Three older-schema files, with one card that is a JSON array in the middle file. Start-up must
// fail on it and store no version, keep what was done before it, and leave the next file alone;
// once the card is mended, a restart must finish.
TEST(CardMigrationE2E, ACardThatIsNoObjectStopsStartUpUntilItIsMended) {
  testutil::TempDir tmp;
  const std::string data = tmp.Join("data");
  for (const char* ns : {"aaaaaaaaaaa1", "bbbbbbbbbbb2", "ccccccccccc3"})
    MakeNamespaceFile(data, ns, NamespaceSchema::kWithoutRefreshInterval);
  InsertCard(data, "aaaaaaaaaaa1", "users", "Users", R"({"value": 10})");
  // The row id returned here is the card number the error message is expected to name.
  int64_t bad = InsertCard(data, "bbbbbbbbbbb2", "sales", "Sales", R"(["$1", "$2"])");
  InsertCard(data, "ccccccccccc3", "cpu", "CPU", R"({"value": 42})");
  const std::string laterFile = data + "/namespaces/ccccccccccc3.db";
  // Bytes are taken before the start, so the later check shows the file after the failing one was
  // neither written nor left with a WAL file. The test relies on ccccccccccc3 being visited after
  // bbbbbbbbbbb2.
  const std::string laterBytes = FileBytes(laterFile);

  // Readiness is not awaited, because the server is expected to exit during start-up and never
  // listen.
  ServerProcess failing({.wait_ready = false, .data_dir = data});
  EXPECT_EQ(failing.Wait(15000), 1);
  std::string log = failing.Stderr();
  EXPECT_TRUE(Logged(log, kStartLine)) << log;
  EXPECT_FALSE(Logged(log, kDoneLine)) << log;
  // The message carries the card id and the namespace, so an operator can find and mend the row.
  EXPECT_TRUE(Logged(log, "Failed to initialize app: card migration: migrate card " + std::to_string(bad) +
                              " in bbbbbbbbbbb2: json: cannot unmarshal array into an object"))
      << log;
  // With no version stored, the next start runs the migration again from the beginning.
  EXPECT_EQ(StoredVersion(data), std::nullopt);
  // The card in the first file was converted and stays converted even though the run as a whole
  // failed.
  EXPECT_EQ(ReadCardRows(data, "aaaaaaaaaaa1")[0].data, R"({"label":"Active Users","value":10})");
  // The failing card keeps its legacy type; nothing in its file was changed.
  EXPECT_EQ(ReadCardRows(data, "bbbbbbbbbbb2")[0].type, "sales");
  EXPECT_EQ(FileBytes(laterFile), laterBytes);
  EXPECT_FALSE(std::filesystem::exists(laterFile + "-wal"));

  // Once the card is mended the next start runs the whole walk again.
  testutil::ExecOnNamespace(data, "bbbbbbbbbbb2", "UPDATE cards SET data_json = '{\"value\": \"$3\"}'");
  // Full start and stop after the mend. This time the run must complete, store version 1 and log
  // the done message.
  std::string mended = StartAndStop(data);
  EXPECT_TRUE(Logged(mended, kDoneLine)) << mended;
  EXPECT_EQ(StoredVersion(data), 1);
  // The second walk meets a card that is already a metric and leaves it exactly as the failed run
  // wrote it.
  EXPECT_EQ(ReadCardRows(data, "aaaaaaaaaaa1")[0].data, R"({"label":"Active Users","value":10})");
  // The mended "sales" card gains the label "Sales" but no change_color, because it has no change
  // field.
  EXPECT_EQ(ReadCardRows(data, "bbbbbbbbbbb2")[0].data, R"({"label":"Sales","value":"$3"})");
  auto later = ReadCardRows(data, "ccccccccccc3");
  EXPECT_EQ(later[0].type, "metric");
  // The cpu value 42 becomes the string "42%" and the label "CPU Usage". No status_color is added,
  // because the card has no status.
  EXPECT_EQ(later[0].data, R"({"label":"CPU Usage","value":"42%"})");
}

}  // namespace
}  // namespace quorvin
