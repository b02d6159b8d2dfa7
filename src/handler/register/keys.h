// Drawing namespaces and API keys for accounts.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "db/admin_db.h"
#include "platform/result.h"

namespace quorvin::handler {

// Length of a namespace and of an API key.
inline constexpr size_t kNamespaceLength = 12;
inline constexpr size_t kAPIKeyLength = 32;

// A new API key (32 letters and digits); uniqueness is the caller's concern.
Result<std::string> generateAPIKey();

// A namespace and an API key that no account uses yet, each drawn by
// DrawUnused (a failed lookup counts as "unused"). Fails with
// "draw namespace: ..." or "draw API key: ..." when DrawUnused fails.
Result<std::pair<std::string, std::string>> generateUnique(db::AdminDB& admin, size_t ns_len, size_t key_len);

}  // namespace quorvin::handler
