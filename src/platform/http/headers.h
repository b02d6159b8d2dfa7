// Case-insensitive, order-keeping HTTP header list.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvin::http {

// Header fields in the order they were added; names compare without case.
class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  // Appends a field, keeping any earlier field of the same name.
  void Add(std::string name, std::string value);
  // Replaces every field of this name with one field.
  void Set(std::string name, std::string value);
  // Removes every field of this name.
  void Del(std::string_view name);
  // The first value of the name, or the empty text.
  std::string Get(std::string_view name) const;
  // True when at least one field has this name.
  bool Has(std::string_view name) const;
  // Every value of the name, in order.
  std::vector<std::string> Values(std::string_view name) const;
  // All fields in order.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace quorvin::http
