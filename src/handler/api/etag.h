// Entity tags of cards for safe concurrent writes: GET answers with one,
// and a write with If-Match is applied only while the card still has it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvin::handler {

// The strong entity tag of a card at a revision: "\"<id>-<revision>\"".
std::string cardETag(int64_t id, int64_t revision);

// Whether an If-Match value (a comma-separated list of entity tags, or "*")
// names etag. Weak tags (W/"...") never match, as If-Match compares strongly.
bool ifMatchNames(std::string_view ifMatch, std::string_view etag);

}  // namespace quorvin::handler
