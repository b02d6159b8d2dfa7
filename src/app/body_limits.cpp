#include "app/body_limits.h"

#include "handler/pages/dashboard_document.h"

namespace quorvin::app {

namespace {

constexpr uint64_t kSessionBody = 4 << 10;   // {"api_key": "<32 characters>"}
constexpr uint64_t kApiBody = 1 << 20;       // dashboards, layouts, roles
constexpr uint64_t kOtherBody = 64 << 10;    // forms

// The path segment after the namespace of an API path ("cards" for
// "/api/ns/cards/7"), or empty.
std::string_view ApiResource(std::string_view path) {
  path.remove_prefix(5);  // "/api/"
  size_t slash = path.find('/');
  if (slash == std::string_view::npos) return {};
  path.remove_prefix(slash + 1);
  return path.substr(0, path.find('/'));
}

}  // namespace

uint64_t BodyLimit(std::string_view method, std::string_view raw_path) {
  if (!raw_path.starts_with("/api/")) return kOtherBody;
  std::string_view resource = ApiResource(raw_path);
  if (resource == "session") return kSessionBody;
  if (resource == "cards" && (method == "POST" || method == "PUT" || method == "PATCH")) return kMaxCardBody;
  if (resource == "batch" && method == "POST") return kMaxCardBody;
  // An import gets room above its document limit, so the import itself
  // answers an oversized document with its JSON reason.
  if (resource == "dashboards" && method == "POST" && raw_path.ends_with("/import"))
    return handler::kMaxImportBytes + (64 << 10);
  return kApiBody;
}

}  // namespace quorvin::app
