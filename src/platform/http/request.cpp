/*
 * Adds the lazily parsed parts of a request. Query and form values are parsed on first use and
 * cached in mutable optionals, while cookies are parsed anew on every CookieValue call.
 */
#include "platform/http/request.h"
#include "platform/text.h"

#include "platform/http/cookie.h"

namespace quorvin::http {

std::optional<std::string> Request::CookieValue(std::string_view name) const {
  for (auto& [n, v] : ParseCookies(headers.Values("Cookie")))
    if (n == name) return v;
  return std::nullopt;
}

const Values& Request::Query() const {
  if (!query_) query_ = ParseQuery(raw_query);
  return *query_;
}

bool Request::HasMediaType(std::string_view type) const {
  std::string value = Header("Content-Type");
  std::string_view media = std::string_view(value).substr(0, value.find(';'));
  return AsciiEqualFold(TrimBlanks(media, kSpaceTab), type);
}

const Values& Request::PostForm() const {
  if (!post_form_) {
    // The cache is filled before the checks, so a request without a form body is parsed as empty
    // once rather than on every call.
    post_form_.emplace();
    bool has_body = method == "POST" || method == "PUT" || method == "PATCH";
    if (has_body && HasMediaType("application/x-www-form-urlencoded"))
      post_form_ = ParseQuery(body);
  }
  return *post_form_;
}

std::string Request::FormValue(std::string_view name) const {
  if (auto v = PostForm().Lookup(name)) return *v;
  return Query().Get(name);
}

}  // namespace quorvin::http
