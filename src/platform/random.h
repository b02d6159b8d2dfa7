// Secret random texts: namespaces, API keys, share tokens and UUIDs. Every
// byte comes from the operating system's secure source; there is no fallback.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quorvin {

// The 62 letters and digits that namespaces, API keys and share tokens use.
inline constexpr std::string_view kAlphanumeric =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Fills buf from getrandom(2), retrying interrupted and short reads.
Status SecureRandomBytes(std::span<unsigned char> buf);

// n characters, each drawn uniformly and independently from alphabet
// (1 to 256 characters). Fails when the secure source fails.
Result<std::string> RandomString(size_t n, std::string_view alphabet);

// n characters drawn uniformly from kAlphanumeric.
Result<std::string> RandomString(size_t n);

// A new version-4 UUID in its lower-case text form
// ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
Result<std::string> NewUUIDv4();

// A secret text nobody uses yet, as far as lookups checks can tell: draws
// with draw() and asks taken(candidate) about each; only a candidate that
// taken() reports as in use sends it drawing again. After lookups taken
// candidates one more draw is returned unchecked (the store's uniqueness
// guards it). A failing draw fails.
template <typename Draw, typename Taken>
Result<std::string> DrawUnused(int lookups, Draw draw, Taken taken) {
  for (int i = 0; i < lookups; ++i) {
    auto candidate = draw();
    if (!candidate || !taken(*candidate)) return candidate;
  }
  return draw();
}

}  // namespace quorvin
