/*
 * Parses a batch update body into a request record, reading the "updates" array item by item into
 * card updates.
 */
#include "model/batch_request.h"

#include "platform/json/reader.h"

namespace quorvin::model {

Result<BatchUpdateRequest> BatchUpdateRequest::FromBody(std::string_view body) {
  auto r = json::ObjectReader::Parse(body);
  if (!r) return Fail(r.error());
  std::optional<std::vector<json::ObjectReader>> items;
  if (auto s = r->Objects("updates", items); !s) return Fail(s.error());
  BatchUpdateRequest out;
  // A missing "updates" member leaves Updates absent; a present array, even an empty one, engages
  // it.
  if (!items) return out;
  out.Updates.emplace();
  out.Updates->reserve(items->size());
  // Any failing member of any item fails the whole body, so a caller never gets a partial list of
  // updates.
  for (const json::ObjectReader& item : *items) {
    BatchCardUpdate u;
    if (auto s = item.Int("id", u.ID); !s) return Fail(s.error());
    if (auto s = item.OptionalText("title", u.Title); !s) return Fail(s.error());
    if (auto s = item.Object("data_json", u.DataJSON); !s) return Fail(s.error());
    if (auto s = item.OptionalInt("refresh_interval", u.RefreshInterval); !s) return Fail(s.error());
    if (auto s = item.OptionalText("if_match", u.IfMatch); !s) return Fail(s.error());
    out.Updates->push_back(std::move(u));
  }
  return out;
}

}  // namespace quorvin::model
