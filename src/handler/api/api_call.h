// One API request as the route table hands it to an operation: the request,
// its path split once, the namespace it names and the account of its key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/account.h"
#include "platform/http/request.h"
#include "platform/result.h"

namespace quorvin::handler {

// Splits text at every "/", keeping empty segments.
std::vector<std::string_view> SplitPath(std::string_view text);

// The segments of an API path: the path without a leading "/api/", split
// at every "/" with empty segments kept (segment 0 is the namespace).
std::vector<std::string_view> APISegments(std::string_view path);

// Parses a whole text as a signed 64-bit decimal: optional sign, digits
// ("007" and "+7" give 7). Fails with "invalid id".
Result<int64_t> parseID(std::string_view text);

// What an API operation receives besides the response.
struct APICall {
  http::Request& req;
  // The decoded path without "/api/", split at every "/" with empty
  // segments kept: segment 0 is the namespace, 1 the collection word.
  std::vector<std::string_view> segments;
  // The namespace the operation acts on: for a collection path everything
  // between "/api/" and the collection's fixed tail, for an item path
  // segment 0.
  std::string ns;
  // The account whose key the request presented, when its route looks the
  // key up and the key is valid; else null.
  std::shared_ptr<const model::Account> account;

  // Segment i parsed as an id; fails with "invalid path" when there is no
  // such segment and "invalid id" when it does not parse.
  Result<int64_t> ID(size_t i) const;

  // Builds the call for a request; ns as given, segments from req.path.
  static APICall For(http::Request& req, std::string ns, std::shared_ptr<const model::Account> account = nullptr);
};

}  // namespace quorvin::handler
