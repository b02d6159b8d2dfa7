/*
 * Parses the JSON bodies of the dashboard and card change requests into their records. Each
 * FromBody parses the text with json::ObjectReader, then runs its member reads through All in a
 * fixed order, so a body fails with the error of the first member that cannot be read. Attach and
 * move bodies share PositionAndSize because both records hold only Position and Size, and a
 * reorder body reads each array entry through DashboardCardReorder::FromReader.
 */
#include "model/requests.h"

namespace quorvin::model {

namespace {

// Runs each member read in turn and stops at the first failure.
template <typename... Reads>
Status All(Reads&&... reads) {
  Status s;
  ((s ? (s = reads(), 0) : 0), ...);
  return s;
}

// Works for any record with members named Position and Size, reading position before size.
template <typename T>
Result<T> PositionAndSize(std::string_view body) {
  auto r = json::ObjectReader::Parse(body);
  if (!r) return Fail(r.error());
  T out;
  auto s = All([&] { return r->Int("position", out.Position); },
               [&] { return r->Text("size", out.Size); });
  if (!s) return Fail(s.error());
  return out;
}

}  // namespace

Result<CreateDashboardRequest> CreateDashboardRequest::FromBody(std::string_view body) {
  auto r = json::ObjectReader::Parse(body);
  if (!r) return Fail(r.error());
  CreateDashboardRequest out;
  auto s = All([&] { return r->Text("name", out.Name); },
               [&] { return r->Text("bg_color", out.BgColor); },
               [&] { return r->Int("refresh_interval", out.RefreshInterval); });
  if (!s) return Fail(s.error());
  return out;
}

Result<UpdateDashboardRequest> UpdateDashboardRequest::FromBody(std::string_view body) {
  auto r = json::ObjectReader::Parse(body);
  if (!r) return Fail(r.error());
  UpdateDashboardRequest out;
  // Optional reads leave a member nullopt when it is not given, so an update body need name only
  // what changes.
  auto s = All([&] { return r->OptionalText("name", out.Name); },
               [&] { return r->OptionalText("bg_color", out.BgColor); },
               [&] { return r->OptionalInt("refresh_interval", out.RefreshInterval); });
  if (!s) return Fail(s.error());
  return out;
}

Result<CreateCardRequest> CreateCardRequest::FromBody(std::string_view body) {
  auto r = json::ObjectReader::Parse(body);
  if (!r) return Fail(r.error());
  CreateCardRequest out;
  auto s = All([&] { return r->Text("type", out.Type); },
               [&] { return r->Text("title", out.Title); },
               [&] { return r->Object("data_json", out.DataJSON); },
               [&] { return r->Int("refresh_interval", out.RefreshInterval); },
               [&] { return r->Int("dashboard_id", out.DashboardID); },
               [&] { return r->Text("size", out.Size); });
  if (!s) return Fail(s.error());
  return out;
}

Result<UpdateCardRequest> UpdateCardRequest::FromBody(std::string_view body) {
  auto r = json::ObjectReader::Parse(body);
  if (!r) return Fail(r.error());
  UpdateCardRequest out;
  // Title is read with Text as in creation, while refresh_interval stays optional here.
  auto s = All([&] { return r->Text("title", out.Title); },
               [&] { return r->Object("data_json", out.DataJSON); },
               [&] { return r->OptionalInt("refresh_interval", out.RefreshInterval); });
  if (!s) return Fail(s.error());
  return out;
}

Result<AttachCardRequest> AttachCardRequest::FromBody(std::string_view body) {
  return PositionAndSize<AttachCardRequest>(body);
}

Result<MoveCardRequest> MoveCardRequest::FromBody(std::string_view body) {
  return PositionAndSize<MoveCardRequest>(body);
}

// Reads one already-parsed array entry rather than body text, so ReorderCardsRequest can feed it
// each object of the cards array.
Result<DashboardCardReorder> DashboardCardReorder::FromReader(const json::ObjectReader& r) {
  DashboardCardReorder out;
  auto s = All([&] { return r.Int("card_id", out.CardID); },
               [&] { return r.Int("position", out.Position); },
               [&] { return r.Text("size", out.Size); });
  if (!s) return Fail(s.error());
  return out;
}

Result<ReorderCardsRequest> ReorderCardsRequest::FromBody(std::string_view body) {
  auto r = json::ObjectReader::Parse(body);
  if (!r) return Fail(r.error());
  std::optional<std::vector<json::ObjectReader>> items;
  if (auto s = r->Objects("cards", items); !s) return Fail(s.error());
  ReorderCardsRequest out;
  // Without a cards array Cards stays nullopt; an array, even an empty one, engages it, and the
  // first bad entry fails the whole request.
  if (!items) return out;
  out.Cards.emplace();
  for (const auto& item : *items) {
    auto e = DashboardCardReorder::FromReader(item);
    if (!e) return Fail(e.error());
    out.Cards->push_back(std::move(*e));
  }
  return out;
}

}  // namespace quorvin::model
