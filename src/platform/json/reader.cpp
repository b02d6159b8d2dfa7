#include "platform/json/reader.h"

#include <sstream>

namespace quorvin::json {

namespace {

bool KeyMatches(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

Error KindError(std::string_view key, std::string_view want) {
  return Error("json: cannot read member " + std::string(key) + " as " + std::string(want));
}

Result<int64_t> AsInt(std::string_view key, const Record& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
  }
  return std::unexpected(KindError(key, "integer"));
}

}  // namespace

Result<ObjectReader> ObjectReader::Parse(std::string_view body) {
  auto holder = std::make_shared<Record>();
  try {
    std::istringstream in{std::string(body)};
    in >> *holder;
  } catch (const std::exception& e) {
    return Fail(std::string("json: ") + e.what());
  }
  auto r = FromValue(*holder);
  if (r) r->holder_ = std::move(holder);
  return r;
}

Result<ObjectReader> ObjectReader::FromValue(const Record& value) {
  if (value.is_null()) return ObjectReader(nullptr);
  if (!value.is_object()) return Fail("json: body is not an object");
  return ObjectReader(&value);
}

std::vector<const Record*> ObjectReader::Matches(std::string_view key) const {
  std::vector<const Record*> exact, folded;
  if (obj_ == nullptr) return exact;
  for (auto it = obj_->begin(); it != obj_->end(); ++it) {
    if (it.key() == key)
      exact.push_back(&it.value());
    else if (KeyMatches(it.key(), key))
      folded.push_back(&it.value());
  }
  return exact.empty() ? folded : exact;
}

Status ObjectReader::Int(std::string_view key, int64_t& out) const {
  for (const Record* v : Matches(key)) {
    if (v->is_null()) continue;
    auto n = AsInt(key, *v);
    if (!n) return std::unexpected(n.error());
    out = *n;
  }
  return {};
}

Status ObjectReader::OptionalInt(std::string_view key, std::optional<int64_t>& out) const {
  for (const Record* v : Matches(key)) {
    if (v->is_null()) { out.reset(); continue; }
    auto n = AsInt(key, *v);
    if (!n) return std::unexpected(n.error());
    out = *n;
  }
  return {};
}

Status ObjectReader::Text(std::string_view key, std::string& out) const {
  for (const Record* v : Matches(key)) {
    if (v->is_null()) continue;
    if (!v->is_string()) return std::unexpected(KindError(key, "text"));
    out = v->get<std::string>();
  }
  return {};
}

Status ObjectReader::OptionalText(std::string_view key, std::optional<std::string>& out) const {
  for (const Record* v : Matches(key)) {
    if (v->is_null()) { out.reset(); continue; }
    if (!v->is_string()) return std::unexpected(KindError(key, "text"));
    out = v->get<std::string>();
  }
  return {};
}

Status ObjectReader::Object(std::string_view key, std::optional<Value>& out) const {
  for (const Record* v : Matches(key)) {
    if (v->is_null()) { out.reset(); continue; }
    if (!v->is_object()) return std::unexpected(KindError(key, "object"));
    out = ToTable(*v);
  }
  return {};
}

Status ObjectReader::Objects(std::string_view key, std::optional<std::vector<ObjectReader>>& out) const {
  for (const Record* v : Matches(key)) {
    if (v->is_null()) { out.reset(); continue; }
    if (!v->is_array()) return std::unexpected(KindError(key, "array"));
    std::vector<ObjectReader> items;
    for (const Record& e : *v) {
      auto r = FromValue(e);
      if (!r) return std::unexpected(KindError(key, "array of objects"));
      r->holder_ = holder_;
      items.push_back(std::move(*r));
    }
    out = std::move(items);
  }
  return {};
}

Value ToTable(const Record& v) {
  switch (v.type()) {
    case nlohmann::detail::value_t::object: {
      Value t = Value::object();
      for (auto it = v.begin(); it != v.end(); ++it) t[it.key()] = ToTable(it.value());
      return t;
    }
    case nlohmann::detail::value_t::array: {
      Value a = Value::array();
      for (const auto& e : v) a.push_back(ToTable(e));
      return a;
    }
    case nlohmann::detail::value_t::number_integer:
    case nlohmann::detail::value_t::number_unsigned:
    case nlohmann::detail::value_t::number_float:
      return Value(v.get<double>());
    case nlohmann::detail::value_t::string:
      return Value(v.get<std::string>());
    case nlohmann::detail::value_t::boolean:
      return Value(v.get<bool>());
    default:
      return Value(nullptr);
  }
}

}  // namespace quorvin::json
