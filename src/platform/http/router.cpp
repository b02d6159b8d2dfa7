/*
 * Path router: Handle turns each pattern into literal or wildcard segments plus a prefix flag.
 * Resolve splits the request's raw path into decoded segments, picks the most specific matching
 * route, and may answer itself with a redirect or a 404. Serve and ServeQuick both go through
 * Resolve and differ only in which handler they run and where the router's own answer lands.
 */
#include "platform/http/router.h"

#include "platform/http/url.h"

namespace quorvin::http {

namespace {

// Splits "/a/b%2Fc/" into {"a", "b/c", ""}: each segment decoded on its own,
// so an encoded slash stays inside its segment.
std::vector<std::string> SplitSegments(std::string_view raw_path) {
  std::vector<std::string> out;
  // "/" becomes {""}, and "/a/" becomes {"a", ""}; the empty last segment is what lets a prefix
  // route tell "/a/" from "/a".
  if (raw_path.starts_with('/')) raw_path.remove_prefix(1);
  size_t i = 0;
  for (;;) {
    size_t j = raw_path.find('/', i);
    std::string_view seg = raw_path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    // A segment that fails to decode is kept as its raw text rather than rejected.
    out.push_back(PercentDecode(seg, false).value_or(std::string(seg)));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

}  // namespace

void Router::Handle(const std::string& pattern, Handler handler) { Handle(pattern, std::move(handler), nullptr); }

void Router::Handle(const std::string& pattern, Handler handler, QuickHandler quick) {
  Route r;
  r.pattern = pattern;
  r.handler = std::move(handler);
  r.quick = std::move(quick);
  std::string_view p = pattern;
  if (p.starts_with('/')) p.remove_prefix(1);
  // "/" and "" become a prefix route with no segments (the root). For "/x/" the trailing slash is
  // dropped, giving prefix segments {"x"} with no empty last segment.
  if (p.empty() || p.ends_with('/')) {
    r.prefix = true;
    if (!p.empty()) p.remove_suffix(1);
  }
  size_t i = 0;
  while (!p.empty()) {
    size_t j = p.find('/', i);
    std::string_view seg = p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    // "{}" still counts as a wildcard; a lone "{" is literal text.
    bool wild = seg.size() >= 2 && seg.front() == '{' && seg.back() == '}';
    r.segments.emplace_back(wild ? std::string_view{} : seg);
    r.wildcard.push_back(wild);
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  routes_.push_back(std::move(r));
}

bool Router::Matches(const Route& r, const std::vector<std::string>& segs) {
  size_t n = r.segments.size();
  // A prefix route needs strictly more segments than it has: "/x/" (n=1) takes "/x/" ({"x",""})
  // but not "/x" ({"x"}).
  if (r.prefix ? segs.size() <= n : segs.size() != n) {
    // The root "/" takes every path, including "/" itself (segs == {""}).
    if (!(r.prefix && n == 0)) return false;
  }
  for (size_t k = 0; k < n; ++k)
    if (!r.wildcard[k] && r.segments[k] != segs[k]) return false;
  return true;
}

bool Router::MoreSpecific(const Route& a, const Route& b) {
  // More segments win first, then exact over prefix, then the route whose earliest differing
  // position is literal. For example "/a/{id}" beats "/{k}/b". Equal routes return false, so Match
  // keeps the one registered first.
  if (a.segments.size() != b.segments.size()) return a.segments.size() > b.segments.size();
  if (a.prefix != b.prefix) return !a.prefix;
  for (size_t k = 0; k < a.segments.size(); ++k)
    if (a.wildcard[k] != b.wildcard[k]) return !a.wildcard[k];
  return false;
}

const Router::Route* Router::Match(const std::vector<std::string>& segs) const {
  const Route* best = nullptr;
  for (const auto& r : routes_)
    if (Matches(r, segs) && (best == nullptr || MoreSpecific(r, *best))) best = &r;
  return best;
}

Router::Resolution Router::Resolve(const Request& req, Response& res) const {
  auto segs = SplitSegments(req.raw_path);
  const Route* best = Match(segs);
  // Taken before any redirect is chosen, so redirected requests still report their pattern.
  std::string_view pattern = best == nullptr ? std::string_view() : std::string_view(best->pattern);
  auto query = [&] { return req.raw_query.empty() ? std::string() : "?" + req.raw_query; };
  // The decoded path is compared to its cleaned form; the target is re-escaped, and the raw query
  // is appended unchanged.
  if (req.path.starts_with('/')) {
    std::string clean = CleanPath(req.path);
    if (clean != req.path) {
      Redirect(req, res, EscapeURLPath(clean) + query(), 301);
      return {pattern};
    }
  }
  // True when nothing, or only the root prefix, took the path.
  bool only_root = best == nullptr || (best->prefix && best->segments.empty());
  if (only_root && !req.raw_path.ends_with('/')) {
    // "/d" is answered with a redirect to "/d/" when that is a prefix root.
    auto with_slash = segs;
    with_slash.push_back("");
    const Route* alt = Match(with_slash);
    // The size check requires the prefix pattern's own root. For example "/d" tries {"d",""}; a
    // "/d/" route has n=1, so 1+1 == 2 and the answer redirects to "/d/".
    if (alt != nullptr && alt->prefix && alt->segments.size() + 1 == with_slash.size()) {
      Redirect(req, res, req.raw_path + "/" + query(), 301);
      return {pattern};
    }
  }
  if (best == nullptr) {
    PlainError(res, 404, "404 page not found");
    return {pattern};
  }
  return {pattern, best};
}

std::string_view Router::Serve(Request& req, Response& res) const {
  Resolution r = Resolve(req, res);
  if (r.route != nullptr) r.route->handler(req, res);
  return r.pattern;
}

std::optional<std::string_view> Router::ServeQuick(const Request& req, Response& res) const {
  // The router's own answer goes into a scratch response and is moved into res only when no route
  // will run. When the route's quick handler declines, res is untouched as far as that handler
  // leaves it so.
  Response own;
  Resolution r = Resolve(req, own);
  if (r.route == nullptr) {
    res = std::move(own);
    return r.pattern;
  }
  // nullopt sends the caller to Serve, which resolves the request again.
  if (!r.route->quick || !r.route->quick(req, res)) return std::nullopt;
  return r.pattern;
}

}  // namespace quorvin::http
