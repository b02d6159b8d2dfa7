/*
 * Table-driven checks of the URL helpers (path cleaning, percent decoding, query parsing and
 * escaping) and of the Request accessors built on them: cookie lookup, cookie serialization, form
 * values and media-type matching. Each test builds its input by hand, with no server, and compares
 * it with fixed expected strings.
 */
#include <gtest/gtest.h>

#include "platform/http/cookie.h"
#include "platform/http/request.h"
#include "platform/http/url.h"

namespace quorvin::http {
namespace {

TEST(CleanPath, Table) {
  // A trailing slash on the input survives cleaning ("/a/b/" and "/d/x/../" keep one), but a
  // trailing "." or ".." segment leaves none, so "/a/.." gives "/". A ".." above the root is
  // dropped, so "/../a" gives "/a".
  struct Case { const char* in; const char* out; } cases[] = {
      {"/", "/"}, {"", "/"}, {"/a/b", "/a/b"}, {"/a//b", "/a/b"}, {"/a/./b", "/a/b"},
      {"/a/../b", "/b"}, {"/../a", "/a"}, {"/a/b/", "/a/b/"}, {"//", "/"},
      {"/a/.", "/a"}, {"/a/..", "/"}, {"/d/x/../", "/d/"},
  };
  for (auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

TEST(PercentDecode, Table) {
  EXPECT_EQ(PercentDecode("a%20b", false), "a b");
  // The second argument decides whether '+' means a space; with false it stays a literal plus.
  EXPECT_EQ(PercentDecode("a+b", false), "a+b");
  EXPECT_EQ(PercentDecode("a+b", true), "a b");
  EXPECT_EQ(PercentDecode("%2F", false), "/");
  // Any bad or truncated escape makes the whole decode fail with nullopt, rather than letting the
  // bytes through.
  EXPECT_EQ(PercentDecode("%zz", false), std::nullopt);
  EXPECT_EQ(PercentDecode("%2", false), std::nullopt);
  EXPECT_EQ(PercentDecode("abc%", false), std::nullopt);
}

TEST(ParseQuery, KeepsOrderAndRepeats) {
  // Four of the five pairs are kept. "bad" fails to decode and drops out, while "c" without '=' is
  // kept with an empty value, and Get returns the first "a".
  Values v = ParseQuery("a=1&b=x+y&a=2&bad=%zz&c");
  ASSERT_EQ(v.entries().size(), 4u);
  EXPECT_EQ(v.Get("a"), "1");
  EXPECT_EQ(v.Get("b"), "x y");
  EXPECT_EQ(v.Lookup("c"), "");
  EXPECT_EQ(v.Lookup("bad"), std::nullopt);
}

TEST(Escape, QueryAndPath) {
  // The é is escaped as its two UTF-8 bytes, and query escaping turns '/' into %2F as well.
  EXPECT_EQ(QueryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(PathEscape("a b"), "a%20b");
}

TEST(Cookies, FirstOfNameAndSerialize) {
  Request r;
  // The two header names differ only in case. Both headers are searched, and the first cookie of
  // the name wins, so K1 beats K2.
  r.headers.Add("cookie", "a=1; quorvin_api_key=K1");
  r.headers.Add("Cookie", "quorvin_api_key=K2");
  EXPECT_EQ(r.CookieValue("quorvin_api_key"), "K1");
  EXPECT_EQ(r.CookieValue("none"), std::nullopt);

  Cookie c{.name = "k", .value = "v", .path = "/", .max_age = 60, .http_only = true,
           .same_site = SameSite::kLax};
  EXPECT_EQ(c.Serialize(), "k=v; Path=/; Max-Age=60; HttpOnly; SameSite=Lax");
  // A negative max_age serializes as Max-Age=0, and fields left unset add no attribute.
  Cookie gone{.name = "k", .value = "", .path = "/", .max_age = -1};
  EXPECT_EQ(gone.Serialize(), "k=; Path=/; Max-Age=0");
}

TEST(FormValue, BodyBeforeQuery) {
  Request r;
  r.method = "POST";
  r.raw_query = "email=q%40x&name=fromquery";
  r.headers.Add("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  r.body = "name=frombody";
  // The copy differs only in method. For POST the body wins over the query for "name", yet
  // "email", which is only in the query, is still found; for GET the query's value is returned.
  Request get = r;
  get.method = "GET";
  EXPECT_EQ(r.FormValue("name"), "frombody");
  EXPECT_EQ(r.FormValue("email"), "q@x");
  EXPECT_EQ(get.FormValue("name"), "fromquery");
}

// The media type decides whether a body is a form or a merge patch: the
// parameters and optional white space do not count, nor does letter case.
TEST(RequestMediaType, ComparesTheMediaTypeAlone) {
  struct Case {
    const char* header;
    bool form;
  } cases[] = {
      {"application/x-www-form-urlencoded", true},
      {"Application/X-WWW-Form-URLEncoded; charset=utf-8", true},
      {"application/x-www-form-urlencoded ;charset=utf-8", true},
      {"application/x-www-form-urlencoded\t; a=b", true},
      {"application/x-www-form-urlencodedx", false},
      {"multipart/form-data; boundary=x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    Request req;
    req.method = "POST";
    // An empty case leaves the header unset rather than setting it to an empty value, so the last
    // case checks a request with no Content-Type at all.
    if (*c.header) req.headers.Set("Content-Type", c.header);
    EXPECT_EQ(req.HasMediaType("application/x-www-form-urlencoded"), c.form) << c.header;
  }
}

}  // namespace
}  // namespace quorvin::http
