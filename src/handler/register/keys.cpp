#include "handler/register/keys.h"

#include "platform/random.h"

namespace quorvin::handler {

Result<std::string> generateAPIKey() { return RandomString(kAPIKeyLength, kAlphanumeric); }

Result<std::pair<std::string, std::string>> generateUnique(db::AdminDB& admin, size_t ns_len, size_t key_len) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    auto ns = RandomString(ns_len, kAlphanumeric);
    if (!ns) return Fail(ns.error());
    if (admin.GetAccountByNamespace(*ns)) continue;
    auto key = RandomString(key_len, kAlphanumeric);
    if (!key) return Fail(key.error());
    if (admin.GetAccountByAPIKey(*key)) continue;
    return std::make_pair(std::move(*ns), std::move(*key));
  }
  return Fail("failed to generate unique namespace/api_key");
}

}  // namespace quorvin::handler
