/*
 * Builds and inspects namespace SQLite files directly, without the server, so a test can lay out a
 * file in an older or current schema and later read back what the server left in it. Every helper
 * opens its own connection through OpenFile and turns any failure into a std::runtime_error
 * through Check, so a test stops at once instead of going on with a half-made file.
 * MakeNamespaceFile must run first, because the other helpers open without the create flag and so
 * fail on a missing file. InsertCard relies on the dashboard with id 1 that MakeNamespaceFile
 * inserts.
 */
#include "testutil/legacy_namespace.h"

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>

#include "platform/sqlite/sqlite.h"

namespace quorvin::testutil {

namespace {

// The namespaces directory is created even when create is false, but the .db file itself is
// created only with SQLITE_OPEN_CREATE, so opening a missing file fails and throws.
sqlite::Connection OpenFile(const std::string& dataDir, const std::string& ns, bool create) {
  std::filesystem::create_directories(dataDir + "/namespaces");
  int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  auto c = sqlite::Connection::Open(dataDir + "/namespaces/" + ns + ".db", flags);
  // The error names the namespace, so a failing test shows which file it could not open.
  if (!c) throw std::runtime_error("open " + ns + ": " + c.error().message());
  (void)c->SetBusyTimeout(5000);
  // The busy timeout above lets a statement wait up to 5000 ms for a lock held by a running server
  // instead of failing at once.
  return std::move(*c);
}

// Turns a failed Status into an exception whose message starts with what, the step or SQL that
// failed.
void Check(const Status& s, const std::string& what) {
  if (!s) throw std::runtime_error(what + ": " + s.error().message());
}

}  // namespace

void MakeNamespaceFile(const std::string& dataDir, const std::string& ns, NamespaceSchema schema) {
  // The extra column text is spliced into both dashboards and cards, so kWithoutRefreshInterval
  // gives tables without refresh_interval; its trailing ", " keeps it between the preceding column
  // and created_at.
  std::string refresh = schema == NamespaceSchema::kCurrent ? "refresh_interval INTEGER DEFAULT 0, " : "";
  auto conn = OpenFile(dataDir, ns, true);
  // The final INSERT adds 'Main' as the first row of a fresh AUTOINCREMENT table, so it gets id 1,
  // the dashboard InsertCard places every card on.
  Check(conn.Exec("CREATE TABLE dashboards (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
                  "bg_color TEXT DEFAULT 'midnight', " + refresh +
                  "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP);"
                  "CREATE TABLE cards (id INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT NOT NULL, title TEXT, "
                  "data_json TEXT NOT NULL, " + refresh +
                  "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP);"
                  "CREATE TABLE dashboard_cards (dashboard_id INTEGER NOT NULL, card_id INTEGER NOT NULL, "
                  "position INTEGER NOT NULL, size TEXT NOT NULL DEFAULT '1x1', "
                  "PRIMARY KEY (dashboard_id, card_id), "
                  "FOREIGN KEY (dashboard_id) REFERENCES dashboards(id) ON DELETE CASCADE, "
                  "FOREIGN KEY (card_id) REFERENCES cards(id) ON DELETE CASCADE);"
                  "INSERT INTO dashboards (name) VALUES ('Main');"),
        "schema of " + ns);
}

int64_t InsertCard(const std::string& dataDir, const std::string& ns, const std::string& type,
                   const std::string& title, const std::string& dataJSON, const std::string& createdAt) {
  auto conn = OpenFile(dataDir, ns, false);
  // updated_at is always kOldStamp, so a later rewrite by the server shows as a newer stamp; only
  // created_at comes from the caller.
  Check(conn.Run("INSERT INTO cards (type, title, data_json, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
                 {type, title, dataJSON, createdAt, std::string(kOldStamp)}),
        "insert card into " + ns);
  // Read on the same connection right after the insert, so it is the new card's id.
  int64_t id = conn.LastInsertRowID();
  // The card's id doubles as its position, so cards inserted one after another get positions 1, 2,
  // 3 on dashboard 1.
  Check(conn.Run("INSERT INTO dashboard_cards (dashboard_id, card_id, position) VALUES (1, ?, ?)", {id, id}),
        "place card in " + ns);
  return id;
}

void ExecOnNamespace(const std::string& dataDir, const std::string& ns, const std::string& sql) {
  auto conn = OpenFile(dataDir, ns, false);
  // The SQL text itself becomes the error context.
  Check(conn.Exec(sql), sql);
}

std::vector<CardRow> ReadCardRows(const std::string& dataDir, const std::string& ns) {
  auto conn = OpenFile(dataDir, ns, false);
  // Probes the schema: preparing a statement that names a missing column fails, so success means
  // refresh_interval exists; LIMIT 0 and no Step keep it from reading rows.
  bool hasRefresh = static_cast<bool>(conn.Prepare("SELECT refresh_interval FROM cards LIMIT 0"));
  // Without the column, NULL fills slot 4, so slots 5 and 6 stay the same for both schemas.
  std::string refresh = hasRefresh ? "refresh_interval" : "NULL";
  auto st = conn.Prepare("SELECT id, type, title, data_json, " + refresh +
                         ", created_at, updated_at FROM cards ORDER BY id");
  if (!st) throw std::runtime_error("read cards of " + ns + ": " + st.error().message());
  std::vector<CardRow> rows;
  // value_or(false) ends the loop on a step error as well as after the last row, so an error
  // returns the rows read so far without throwing.
  while (st->Step().value_or(false)) {
    CardRow r;
    r.id = st->ColumnInt(0);
    r.type = st->ColumnText(1);
    r.title = st->ColumnText(2);
    r.data = st->ColumnText(3);
    // A stored NULL gives nullopt too, the same as a missing column.
    if (!st->IsNull(4)) r.refresh = st->ColumnInt(4);
    r.created = st->ColumnText(5);
    r.updated = st->ColumnText(6);
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace quorvin::testutil
