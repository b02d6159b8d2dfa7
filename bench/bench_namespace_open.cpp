// Measures what every API request and page pays for its namespace database:
// open (with foreign keys and the schema check), one read, close.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "db/namespace_db.h"

namespace {

using quorvin::db::NamespaceDB;

double MeanMicros(int iterations, const std::string& dir, int64_t dashboard) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) {
    auto db = NamespaceDB::Open(dir, "benchNS00001");
    if (!db) {
      std::fprintf(stderr, "open: %s\n", db.error().message().c_str());
      std::exit(1);
    }
    auto cards = db->GetDashboardCards(dashboard);
    if (!cards || !*cards) {
      std::fprintf(stderr, "read failed\n");
      std::exit(1);
    }
    db->Close();
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::micro>(elapsed).count() / iterations;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/quorvin-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  std::string dir = tmpl;
  int64_t dashboard = 0;
  {
    auto db = NamespaceDB::Open(dir, "benchNS00001");
    if (!db) return 1;
    dashboard = db->CreateDashboard("Dashboard", "midnight", 0).value();
    for (int i = 0; i < 8; ++i) {
      int64_t card = db->CreateCard("metric", "Card " + std::to_string(i), R"({"value":"42"})", 60).value();
      (void)db->AttachCard(dashboard, card, i, "1x1");
    }
  }
  const int kIterations = 2000;
  // Cold: every opening opens the file, sets the pragmas and checks the
  // schema, and every close is the file's last.
  NamespaceDB::SetIdleConnectionLimit(0);
  MeanMicros(50, dir, dashboard);  // warm the page cache
  double cold = MeanMicros(kIterations, dir, dashboard);
  // As the server runs: closed handles leave their connection for reuse.
  NamespaceDB::SetIdleConnectionLimit(32);
  MeanMicros(50, dir, dashboard);
  double warm = MeanMicros(kIterations, dir, dashboard);
  std::printf("namespace open + GetDashboardCards (8 cards) + close, mean of %d iterations:\n",
              kIterations);
  std::printf("  reused connection: %.1f us\n", warm);
  std::printf("  fresh connection:  %.1f us\n", cold);
  NamespaceDB::SetIdleConnectionLimit(0);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
