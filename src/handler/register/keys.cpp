#include "handler/register/keys.h"

#include "platform/random.h"

namespace quorvin::handler {

Result<std::string> randString(std::string_view alphabet, size_t n) { return RandomString(n, alphabet); }

Result<std::string> generateAPIKey() { return randString(kAlphanumeric, kAPIKeyLength); }

Result<std::pair<std::string, std::string>> generateUnique(db::AdminDB& admin, size_t ns_len, size_t key_len) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    auto ns = randString(kAlphanumeric, ns_len);
    if (!ns) return std::unexpected(ns.error());
    if (admin.GetAccountByNamespace(*ns)) continue;
    auto key = randString(kAlphanumeric, key_len);
    if (!key) return std::unexpected(key.error());
    if (admin.GetAccountByAPIKey(*key)) continue;
    return std::make_pair(std::move(*ns), std::move(*key));
  }
  return Fail("failed to generate unique namespace/api_key");
}

}  // namespace quorvin::handler
