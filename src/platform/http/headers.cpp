/*
 * Keeps fields in one vector in insertion order, and every lookup scans it linearly with ASCII
 * case folding. Set is Del followed by Add, so the new field moves to the end.
 */
#include "platform/http/headers.h"

#include "platform/text.h"

#include <algorithm>

namespace quorvin::http {

void Headers::Add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

void Headers::Set(std::string name, std::string value) {
  Del(name);
  Add(std::move(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  // One pass drops every matching field, such as both "Vary" and "vary".
  std::erase_if(entries_, [&](const Entry& e) { return AsciiEqualFold(e.first, name); });
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& e : entries_)
    if (AsciiEqualFold(e.first, name)) return e.second;
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return AsciiEqualFold(e.first, name); });
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& e : entries_)
    if (AsciiEqualFold(e.first, name)) out.push_back(e.second);
  return out;
}

}  // namespace quorvin::http
