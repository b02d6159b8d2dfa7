// Listings: a list of records or the absent list, which a listing that
// found no rows returns and which JSON writes as null.
#pragma once

#include <optional>
#include <utility>
#include <vector>

namespace quorvin::model {

// nullopt is the absent list; an engaged list may still be empty.
template <typename T>
using List = std::optional<std::vector<T>>;

// Turns collected rows into a listing: no rows give the absent list.
template <typename T>
List<T> ListOf(std::vector<T> rows) {
  if (rows.empty()) return std::nullopt;
  return List<T>(std::move(rows));
}

}  // namespace quorvin::model
