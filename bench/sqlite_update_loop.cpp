// Yardstick for the card-update benchmark: the rate of a plain SQLite loop
// that updates one row durably (WAL, synchronous FULL, one transaction per
// update) on the disk given, with nothing else in the way.
//
//   build/sqlite_update_loop DIR [SECONDS]   prints "<updates/s> <p99 ms>"
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs one SQL text with no row callback. On failure it prints the statement and SQLite's message
// (or "?" when none came back) to stderr and frees that message, so callers only test the bool.
bool Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
  std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
  sqlite3_free(err);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [SECONDS]\n", argv[0]);
    return 2;
  }
  // The database sits in DIR under a fixed name, so the figures measure that disk. It is removed
  // before opening so each run starts from a fresh table with one row.
  std::string path = std::string(argv[1]) + "/sqlite_update_loop.db";
  // Defaults to 8 seconds. atof gives 0 for a non-numeric argument; then the loop runs no update
  // and p99 prints as 0.
  double seconds = argc > 2 ? std::atof(argv[2]) : 8.0;
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 1;
  // In WAL mode with synchronous FULL, each COMMIT syncs the log, so each loop iteration pays one
  // durable write.
  if (!Exec(db, "PRAGMA journal_mode = WAL") || !Exec(db, "PRAGMA synchronous = FULL") ||
      !Exec(db, "CREATE TABLE cards (id INTEGER PRIMARY KEY, title TEXT, data_json TEXT, "
                "updated_at DATETIME)") ||
      !Exec(db, "INSERT INTO cards (id, title, data_json) VALUES (1, 'x', '{}')"))
    return 1;
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* commit = nullptr;
  // The three statements are prepared once, outside the timed loop, so each iteration times only
  // their execution.
  sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
  sqlite3_prepare_v2(db,
                     "UPDATE cards SET title = ?, data_json = ?, updated_at = CURRENT_TIMESTAMP "
                     "WHERE id = 1",
                     -1, &update, nullptr);
  sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
  using Clock = std::chrono::steady_clock;
  std::vector<double> latencies_ms;
  auto start = Clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  // Each iteration is one transaction: BEGIN IMMEDIATE takes the write lock at once, then the
  // update, then COMMIT. Every statement is reset after its step so it can run again in the next
  // iteration.
  for (long i = 0; Clock::now() < end; ++i) {
    auto t0 = Clock::now();
    std::string title = "t" + std::to_string(i);
    sqlite3_step(begin);
    sqlite3_reset(begin);
    // SQLITE_TRANSIENT makes SQLite copy the title, because that string dies at the end of the
    // iteration. The JSON literal lives for the whole program, so SQLITE_STATIC is enough for it.
    sqlite3_bind_text(update, 1, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(update, 2, "{\"value\":1}", -1, SQLITE_STATIC);
    if (sqlite3_step(update) != SQLITE_DONE) return 1;
    sqlite3_reset(update);
    if (sqlite3_step(commit) != SQLITE_DONE) return 1;
    sqlite3_reset(commit);
    // The latency is counted from t0, so it also includes building the title string.
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(latencies_ms.begin(), latencies_ms.end());
  // The index is size*99/100: with 1000 samples it is 990, the 991st smallest latency.
  double p99 = latencies_ms.empty() ? 0 : latencies_ms[latencies_ms.size() * 99 / 100];
  // The rate divides the update count by the whole elapsed time, not by the sum of the latencies.
  std::printf("%.0f %.2f\n", latencies_ms.size() / took, p99);
  sqlite3_finalize(begin);
  sqlite3_finalize(update);
  sqlite3_finalize(commit);
  sqlite3_close(db);
  // WAL mode leaves -wal and -shm files beside the database, so all three are removed.
  std::remove(path.c_str());
  std::remove((path + "-wal").c_str());
  std::remove((path + "-shm").c_str());
  return 0;
}
