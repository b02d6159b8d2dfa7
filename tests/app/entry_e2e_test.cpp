/*
 * Runs the server binary as a child process and checks how it handles flags and environment
 * variables, the order of its start-up messages, redirects for unknown paths, shutdown on signals
 * including the deadline failure, fatal start-up errors, and the rate limit on register. One test
 * calls app::ensureDirs in-process instead. LogMessages turns stderr into timestamp-free messages,
 * so tests can assert exact sequences and counts. On a fresh data directory, the two card
 * migration messages come before "Starting".
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "app/app.h"
#include "db/admin_db.h"
#include "db/namespace_db.h"
#include "testutil/server_process.h"

namespace quorvin {
namespace {

using testutil::RunBinary;
using testutil::ServerProcess;

// Log lines: "YYYY/MM/DD HH:MM:SS message".
std::vector<std::string> LogMessages(const std::string& err) {
  // A line without the timestamp prefix is kept with a marker instead of dropped, so stray output
  // still changes the message count and shows up in failure output.
  static const std::regex kLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
  std::vector<std::string> out;
  std::stringstream ss(err);
  std::string line;
  while (std::getline(ss, line)) {
    std::smatch m;
    if (std::regex_match(line, m, kLine)) out.push_back(m[1]);
    else out.push_back("UNPREFIXED: " + line);
  }
  return out;
}

TEST(Entry, VersionTouchesNothing) {
  testutil::TempDir tmp;
  std::string data = tmp.Join("not-created");
  // The data directory path does not exist and must still not exist afterwards, which shows that
  // -version returns before any set-up.
  auto r = RunBinary({"-version"}, {{"QUORVIN_DATA_DIR", data}});
  EXPECT_EQ(r.status, 0);
  auto lines = LogMessages(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(Quorvin dev \(built \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\+0000\))")))
      << lines[0];
  EXPECT_FALSE(std::filesystem::exists(data));
}

TEST(Entry, CommandLineErrorsAndHelp) {
  // An unknown flag exits with status 2 and prints usage that lists the known flags, such as
  // -base-url. A flag missing its value also exits with status 2, while -help exits with status 0.
  auto bad = RunBinary({"-nope"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("-base-url"), std::string::npos);
  auto missing = RunBinary({"-base-url"});
  EXPECT_EQ(missing.status, 2);
  auto help = RunBinary({"-help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.err.find("Print version and exit"), std::string::npos);
}

TEST(Entry, StartsServesAndStopsOnSignal) {
  // Both the variable and the flag set the base URL; the logged line expects the flag's value to
  // win.
  ServerProcess server({.env = {{"QUORVIN_BASE_URL", "http://env.example"}}, .args = {"-base-url", "http://flag.example"}});
  ASSERT_TRUE(server.ready()) << server.Stderr();
  // With no account, an unknown page redirects to /register, and so does a POST to an API path.
  auto r = server.Fetch("GET", "/no-such-page?x=1");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.Header("Location"), "/register");
  EXPECT_NE(r.body.find("/register"), std::string::npos);
  EXPECT_EQ(server.Fetch("POST", "/api/x/whatever", "{}").Header("Location"), "/register");
  // A path without its trailing slash gets a permanent redirect that keeps the query string.
  auto d = server.Fetch("GET", "/d?q=1");
  EXPECT_EQ(d.status, 301);
  EXPECT_EQ(d.Header("Location"), "/d/?q=1");
  EXPECT_TRUE(std::filesystem::is_directory(server.data_dir() + "/namespaces"));

  server.Signal(SIGINT);
  EXPECT_EQ(server.Wait(15000), 0);
  auto lines = LogMessages(server.Stderr());
  std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Starting Quorvin server on " + server.addr(),
                                            "Base URL: http://flag.example", "Shutting down server...",
                                            "Server stopped"}))
      << server.Stderr();
}

TEST(Entry, EmptyBaseURLVariableGivesDefault) {
  // An empty variable counts as unset, so the default base URL is logged.
  ServerProcess server({.env = {{"QUORVIN_BASE_URL", ""}}});
  ASSERT_TRUE(server.ready());
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(15000), 0);
  EXPECT_NE(server.Stderr().find("Base URL: http://localhost:8080\n"), std::string::npos) << server.Stderr();
}

TEST(Entry, PortInUse) {
  ServerProcess first;
  ASSERT_TRUE(first.ready());
  // The empty QUORVIN_NO_RATE_LIMIT replaces the harness value, so no rate-limit warning line is
  // logged and the count below stays at five.
  ServerProcess second({.env = {{"QUORVIN_LISTEN", first.addr()}, {"QUORVIN_NO_RATE_LIMIT", ""}},
                         .wait_ready = false});
  EXPECT_EQ(second.Wait(15000), 1);
  auto lines = LogMessages(second.Stderr());
  // A fresh data directory: the card schema gate runs first.
  ASSERT_EQ(lines.size(), 5u) << second.Stderr();
  EXPECT_EQ(lines[0], "Running card type migration...");
  EXPECT_EQ(lines[1], "Card migration complete");
  EXPECT_EQ(lines[2], "Starting Quorvin server on " + first.addr());
  EXPECT_TRUE(lines[3].starts_with("Base URL: "));
  EXPECT_EQ(lines[4], "Server error: listen tcp " + first.addr() + ": bind: Address already in use");
}

// A request still being received after the stop signal keeps the server
// busy past the 10-second deadline.
TEST(Entry, ShutdownDeadlineIsFatal) {
  ServerProcess server;
  ASSERT_TRUE(server.ready());
  // A request still running at the deadline: its 32 MiB answer goes to a
  // client that never reads. (A request that has not fully arrived does not
  // count; it is closed at once.)
  std::string ns = "deadlineNs01";
  {
    auto admin = db::AdminDB::Open(server.data_dir());
    ASSERT_TRUE(admin);
    ASSERT_TRUE(admin->CreateAccount(ns + "@example.com", ns, std::string(32, 'k'), "T", "", "", true, "free"));
    auto ndb = db::NamespaceDB::Open(server.data_dir(), ns);
    ASSERT_TRUE(ndb) << ndb.error().message();
    // A card of more than 32 MiB (32 << 20 bytes of 'x'), so the response cannot fit in socket
    // buffers.
    ASSERT_TRUE(ndb->CreateCard("quote", "Big", R"({"text":")" + std::string(32 << 20, 'x') + R"("})", 0));
  }
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ::close(fd);
  fd = testutil::Connect(server.addr());
  ASSERT_GE(fd, 0);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string get = "GET /api/" + ns + "/cards/1 HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  server.Signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.Signal(SIGINT);  // a second signal changes nothing
  // After 3000 the server is still running, shown by nullopt from Wait; it then exits with status
  // 1 once the shutdown deadline passes.
  EXPECT_EQ(server.Wait(3000), std::nullopt);
  EXPECT_EQ(server.Wait(15000), 1);
  ::close(fd);
  auto lines = LogMessages(server.Stderr());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Shutting down server...");
  EXPECT_EQ(lines.back(), "Graceful shutdown failed: context deadline exceeded");
}

TEST(Assembly, EnsureDirsCreatesMissingAndKeepsExistingModes) {
  namespace fs = std::filesystem;
  testutil::TempDir tmp;
  config::Config cfg;
  cfg.DataDir = tmp.Join("data");
  cfg.CacheDir = tmp.Join("deep/cache");
  fs::create_directory(cfg.DataDir);
  fs::permissions(cfg.DataDir, fs::perms(0700), fs::perm_options::replace);
  // A umask of 022 makes new directories 0755. The existing data directory, set to 0700 above,
  // must keep its mode.
  mode_t old_mask = ::umask(022);
  app::ensureDirs(cfg);
  ::umask(old_mask);
  auto mode = [](const std::string& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(cfg.DataDir), fs::perms(0700));  // an operator's choice stands
  EXPECT_EQ(mode(cfg.CacheDir), fs::perms(0755));
  EXPECT_EQ(mode(tmp.Join("deep")), fs::perms(0755));
  EXPECT_EQ(mode(tmp.Join("data/namespaces")), fs::perms(0755));
}

TEST(Assembly, AdminDatabaseFailureIsFatal) {
  testutil::TempDir tmp;
  // A regular file where the data directory should be, so opening the admin database fails and
  // start-up exits with status 1.
  std::string not_a_dir = tmp.Join("file");
  std::ofstream(not_a_dir) << "x";
  ServerProcess server({.env = {{"QUORVIN_DATA_DIR", not_a_dir}}, .wait_ready = false});
  EXPECT_EQ(server.Wait(15000), 1);
  auto lines = LogMessages(server.Stderr());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("Failed to initialize app: open admin DB: ")) << server.Stderr();
}

TEST(Assembly, MissingCardTemplatesStopStartUp) {
  testutil::TempDir work;
  // A work directory with a layouts folder but no card templates, so template loading fails at
  // start-up.
  std::filesystem::create_directories(work.Join("templates/layouts"));
  ServerProcess server({.wait_ready = false, .workdir = work.path()});
  EXPECT_EQ(server.Wait(15000), 1);
  auto lines = LogMessages(server.Stderr());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("Failed to initialize app: load card templates: ")) << server.Stderr();
}

TEST(Assembly, RateLimitOnRegisterAndItsSwitch) {
  // The value "true" does not switch limiting off. Five register requests, GET and POST counted
  // together, pass and the sixth gets 429.
  ServerProcess limited({.env = {{"QUORVIN_NO_RATE_LIMIT", "true"}}});
  ASSERT_TRUE(limited.ready());
  for (int i = 0; i < 5; ++i) EXPECT_NE(limited.Fetch(i % 2 ? "POST" : "GET", "/register").status, 429) << i;
  auto refused = limited.Fetch("GET", "/register");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "{\"error\":\"too many requests\"}\n");
  EXPECT_EQ(limited.Stderr().find("Rate limiting disabled"), std::string::npos);

  // With the value 1, eight requests pass, and the warning is logged after the migration messages
  // and before "Starting".
  ServerProcess open;  // the harness sets QUORVIN_NO_RATE_LIMIT=1
  ASSERT_TRUE(open.ready());
  for (int i = 0; i < 8; ++i) EXPECT_NE(open.Fetch("GET", "/register").status, 429) << i;
  auto lines = LogMessages(open.Stderr());
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Running card type migration...");
  EXPECT_EQ(lines[1], "Card migration complete");
  EXPECT_EQ(lines[2], "\u26a0 Rate limiting disabled (QUORVIN_NO_RATE_LIMIT=1)");
  EXPECT_EQ(lines[3], "Starting Quorvin server on " + open.addr());
}

}  // namespace
}  // namespace quorvin
