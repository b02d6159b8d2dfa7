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

// How many candidates DrawUnused checks before it gives up.
inline constexpr int kUnusedDraws = 10;

// A secret text nobody uses yet: draws with draw() and asks taken(candidate)
// about each (a failed lookup should answer false: the store's uniqueness
// still guards the insert); a taken candidate sends it drawing again. Fails
// after kUnusedDraws taken candidates with "no unused value in 10 draws",
// or with the error of a failing draw.
template <typename Draw, typename Taken>
Result<std::string> DrawUnused(Draw draw, Taken taken) {
  for (int i = 0; i < kUnusedDraws; ++i) {
    auto candidate = draw();
    if (!candidate || !taken(*candidate)) return candidate;
  }
  return Fail(Error::Unavailable("no unused value in " + std::to_string(kUnusedDraws) + " draws"));
}

}  // namespace quorvin
