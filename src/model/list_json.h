// The JSON form of a listing: the absent list as null, else an array of
// each record's ToJSON(). Kept apart from list.h so that code which only
// passes listings around does not compile the whole JSON library.
#pragma once

#include <nlohmann/json.hpp>

#include "model/list.h"
#include "platform/json/writer.h"

namespace quorvin::model {

// Writes a list of records: the absent list as null, else an array of each
// element's ToJSON().
template <typename T>
json::Record ListToJSON(const List<T>& list) {
  if (!list) return json::Record(nullptr);
  json::Record a = json::Record::array();
  for (const T& item : *list) a.push_back(item.ToJSON());
  return a;
}

}  // namespace quorvin::model
