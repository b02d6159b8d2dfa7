/*
 * Walks every namespace file of a data directory and converts cards one by one. Each card whose
 * type has a current type is rewritten with that type and the converted data, stopping at the
 * first failure.
 */
#include "db/migrate/migrate_cards.h"

#include <string_view>
#include <vector>

#include "db/dirs.h"
#include "db/migrate/card_data.h"
#include "db/migrate/card_tables.h"
#include "db/namespace_db.h"

namespace quorvin::db {

namespace {

Status MigrateNamespace(const std::string& dataDir, const std::string& ns) {
  auto ndb = NamespaceDB::Open(dataDir, ns);
  if (!ndb) return Wrapped("migrate namespace " + ns, ndb.error());
  // The handle closes itself on every way out.
  auto cards = ndb->ListCards();
  if (!cards) return Wrapped("list cards " + ns, cards.error());
  // A card list without a value means the namespace has no cards to convert.
  if (!cards->has_value()) return {};
  for (const model::Card& card : **cards) {
    auto target = migrate::CurrentCardType(card.Type);
    // Types without a current type are skipped untouched, and their data is not even read.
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
  auto files = ListNamespaceFiles(dataDir);
  if (!files) return Fail(files.error());
  for (const std::string& file : *files) {
    // The namespace name is the file name less its last three characters, so "sales.db" gives
    // "sales".
    std::string ns = file.substr(0, file.size() - std::string_view(".db").size());
    if (auto s = MigrateNamespace(dataDir, ns); !s) return Fail(s.error());
  }
  return {};
}

}  // namespace quorvin::db
