/*
 * Builds secret texts from getrandom bytes: RandomString maps 64-byte batches onto an alphabet by
 * rejection sampling, and NewUUIDv4 sets the version and variant bits in 16 bytes before printing
 * them as dashed hex.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace quorvin {

Status SecureRandomBytes(std::span<unsigned char> buf) {
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = getrandom(buf.data() + done, buf.size() - done, 0);
    if (n < 0) {
      // An interrupted call retries; a short read advances done so the loop asks for the rest.
      if (errno == EINTR) continue;
      return Fail(std::string("getrandom: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Result<std::string> RandomString(size_t n, std::string_view alphabet) {
  if (alphabet.empty() || alphabet.size() > 256) return Fail("random string: bad alphabet size");
  // Bytes at or above the largest multiple of the alphabet size are thrown
  // away, so every character is equally likely.
  const unsigned limit = 256 - 256 % alphabet.size();
  std::string out;
  out.reserve(n);
  std::array<unsigned char, 64> pool;
  while (out.size() < n) {
    if (auto st = SecureRandomBytes(pool); !st) return Wrapped("random string", st.error());
    // Bytes left in the last batch are discarded; n of zero returns an empty string without
    // drawing.
    for (unsigned char b : pool) {
      if (b >= limit) continue;
      out.push_back(alphabet[b % alphabet.size()]);
      if (out.size() == n) break;
    }
  }
  return out;
}

Result<std::string> RandomString(size_t n) { return RandomString(n, kAlphanumeric); }

Result<std::string> NewUUIDv4() {
  std::array<unsigned char, 16> b;
  if (auto st = SecureRandomBytes(b); !st) return Wrapped("uuid", st.error());
  b[6] = (b[6] & 0x0f) | 0x40;  // version 4
  b[8] = (b[8] & 0x3f) | 0x80;  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

}  // namespace quorvin
