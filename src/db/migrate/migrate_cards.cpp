#include "db/migrate/migrate_cards.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "db/migrate/card_data.h"
#include "db/migrate/card_tables.h"
#include "db/namespace_db.h"

namespace quorvin::db {

namespace {

namespace fs = std::filesystem;

struct DirEntry {
  std::string name;
  bool dir = false;
};

// The entries of dir in ascending byte order of their names; none when dir
// does not exist.
Result<std::vector<DirEntry>> ListDir(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  std::vector<DirEntry> out;
  if (ec == std::errc::no_such_file_or_directory) return out;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    out.push_back({it->path().filename().string(), it->is_directory(type_ec)});
  }
  if (ec) return Fail("open " + dir.string() + ": " + ec.message());
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Status MigrateNamespace(const std::string& dataDir, const std::string& ns) {
  auto ndb = NewNamespaceDB(dataDir, ns);
  if (!ndb) return Wrapped("migrate namespace " + ns, ndb.error());
  // The handle closes itself on every way out.
  auto cards = ndb->ListCards();
  if (!cards) return Wrapped("list cards " + ns, cards.error());
  if (!cards->has_value()) return {};
  for (const model::Card& card : **cards) {
    auto target = migrate::CurrentCardType(card.Type);
    if (!target) continue;
    std::string id = std::to_string(card.ID);
    auto data = migrate::migrateCardData(card.Type, card.DataJSON);
    if (!data) return Wrapped("migrate card " + id + " in " + ns, data.error());
    if (auto s = ndb->UpdateCardTypeAndData(card.ID, *target, *data); !s)
      return Wrapped("update card " + id + " in " + ns, s.error());
  }
  ndb->Close();
  return {};
}

}  // namespace

Status MigrateCards(const std::string& dataDir) {
  fs::path dir = fs::path(dataDir) / "namespaces";
  auto entries = ListDir(dir);
  if (!entries) return std::unexpected(entries.error());
  for (const DirEntry& e : *entries) {
    constexpr std::string_view kSuffix = ".db";
    if (e.dir || !e.name.ends_with(kSuffix)) continue;
    std::string ns = e.name.substr(0, e.name.size() - kSuffix.size());
    if (auto s = MigrateNamespace(dataDir, ns); !s) return s;
  }
  return {};
}

}  // namespace quorvin::db
