// How large a request body each route may receive.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvin::app {

// Largest card data a client may store, and the room its request may take
// beside it (title, type, settings).
inline constexpr uint64_t kMaxCardBody = (10ull << 20) + (64 << 10);

// The body limit for a request to raw_path (still escaped): small for the
// session and sign-up forms, kMaxCardBody for card writes, 1 MiB for the
// rest of the API and 64 KiB elsewhere.
uint64_t BodyLimit(std::string_view method, std::string_view raw_path);

}  // namespace quorvin::app
