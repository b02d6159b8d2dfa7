/*
 * Draws random alphanumeric strings for namespaces and API keys. generateUnique draws the
 * namespace first and then the key, with DrawUnused repeating each draw until the matching account
 * lookup finds nothing, and stops at the first failure.
 */
#include "handler/register/keys.h"

#include "platform/random.h"

namespace quorvin::handler {

Result<std::string> generateAPIKey() { return RandomString(kAPIKeyLength, kAlphanumeric); }

Result<std::pair<std::string, std::string>> generateUnique(db::AdminDB& admin, size_t ns_len, size_t key_len) {
  auto ns = DrawUnused([ns_len] { return RandomString(ns_len, kAlphanumeric); },
                       [&admin](const std::string& n) { return admin.GetAccountByNamespace(n).has_value(); });
  // Returning here skips the key draw, so no key is drawn for a failed namespace.
  if (!ns) return Wrapped("draw namespace", ns.error());
  auto key = DrawUnused([key_len] { return RandomString(key_len, kAlphanumeric); },
                        [&admin](const std::string& k) { return admin.GetAccountByAPIKey(k).has_value(); });
  if (!key) return Wrapped("draw API key", key.error());
  return std::make_pair(std::move(*ns), std::move(*key));
}

}  // namespace quorvin::handler
