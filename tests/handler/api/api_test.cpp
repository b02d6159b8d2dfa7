// Path parsing, ownership, plan limits, key masking and the secret
// comparison of the API layer.
#include <gtest/gtest.h>

#include "handler/api/account.h"
#include "handler/api/api.h"
#include "handler/api/api_key.h"
#include "platform/secure_compare.h"

namespace quorvin::handler {
namespace {

// Ids parse as signed 64-bit decimals; a missing segment is an invalid path.
TEST(APIPaths, ItemIDs) {
  // error is compared only when ok is false, and id only when it is true.
  struct Row {
    std::string path;
    bool ok;
    std::string error;  // when !ok
    int64_t id = 0;
  };
  // Leading zeros and a single plus sign are accepted, and the full signed 64-bit range parses,
  // while one past either end is rejected; a missing segment gives "invalid path", but an empty
  // one gives "invalid id".
  const Row rows[] = {
      {"/api/ns/dashboards/7", true, "", 7},
      {"/api/ns/dashboards/007", true, "", 7},
      {"/api/ns/dashboards/+7/cards/1", true, "", 7},
      {"/api/ns/cards/-12", true, "", -12},
      {"/api/ns/cards/0", true, "", 0},
      {"/api/ns/cards/9223372036854775807", true, "", INT64_MAX},
      {"/api/ns/cards/-9223372036854775808", true, "", INT64_MIN},
      {"/api/ns/cards/9223372036854775808", false, "invalid id"},
      {"/api/ns/cards/-9223372036854775809", false, "invalid id"},
      {"/api/ns/cards/7a", false, "invalid id"},
      {"/api/ns/cards/", false, "invalid id"},
      {"/api/ns/cards/+", false, "invalid id"},
      {"/api/ns/cards/+-5", false, "invalid id"},
      {"/api/ns/cards/ 5", false, "invalid id"},
      {"/api/ns/cards", false, "invalid path"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    http::Request req;
    req.path = row.path;
    // Segments start at the namespace, so ID(2) reads the third segment. For
    // "/api/ns/dashboards/+7/cards/1" the segments are "ns", "dashboards", "+7", and so on, which
    // gives 7.
    APICall call = APICall::For(req, "ns");
    auto r = call.ID(2);
    ASSERT_EQ(r.has_value(), row.ok);
    if (row.ok) {
      EXPECT_EQ(call.segments[0], "ns");
      EXPECT_EQ(*r, row.id);
    } else {
      EXPECT_EQ(r.error().message(), row.error);
      EXPECT_TRUE(r.error().IsInvalidArgument());
    }
  }
}

// The trailing slash yields a fifth, empty segment instead of being dropped.
TEST(APIPaths, SegmentsKeepEmptyOnes) {
  http::Request req;
  req.path = "/api/x/dashboards/5/cards/";
  EXPECT_EQ(APICall::For(req, "x").segments, (std::vector<std::string_view>{"x", "dashboards", "5", "cards", ""}));
}

model::Account accountWith(std::string ns, std::string role) {
  model::Account a;
  a.Namespace = std::move(ns);
  a.Role = std::move(role);
  return a;
}

// A null account is refused. A namespace must match exactly, with case and length counted. An
// account whose role is exactly "admin" passes for any namespace and is returned as itself, so the
// result's Namespace is "zzz".
TEST(APIOwnership, OwnerOrAdministrator) {
  http::Request req;
  auto with = [&](std::shared_ptr<const model::Account> a) { return APICall::For(req, "abc", std::move(a)); };
  EXPECT_EQ(requireOwner(with(nullptr), "abc"), nullptr);

  auto owner = with(std::make_shared<const model::Account>(accountWith("abc", "free")));
  EXPECT_NE(requireOwner(owner, "abc"), nullptr);
  EXPECT_EQ(requireOwner(owner, "ABC"), nullptr);
  EXPECT_EQ(requireOwner(owner, "abcd"), nullptr);

  EXPECT_EQ(requireOwner(with(std::make_shared<const model::Account>(accountWith("zzz", "admin"))), "abc")->Namespace,
            "zzz");
  EXPECT_EQ(requireOwner(with(std::make_shared<const model::Account>(accountWith("zzz", "Admin"))), "abc"), nullptr);
}

// Only the exact role "admin" gets -1 for both limits; case changes, trailing blanks and the empty
// role all get 3 dashboards and 16 cards.
TEST(APIOwnership, PlanLimits) {
  for (std::string role : {"free", "membership", "betatester", "Admin", "admin ", ""}) {
    EXPECT_EQ(limits(accountWith("n", role)).Dashboards, 3) << role;
    EXPECT_EQ(limits(accountWith("n", role)).CardsPerDashboard, 16) << role;
  }
  EXPECT_EQ(limits(accountWith("n", "admin")).Dashboards, -1);
  EXPECT_EQ(limits(accountWith("n", "admin")).CardsPerDashboard, -1);
}

// The first four and last four characters are kept with four bullets between them, whatever the
// length. A key of eight characters or fewer masks to the empty text, so nine is the shortest key
// that shows. Max-Age 31536000 is 365 × 86400 seconds.
TEST(APIAccountKeys, MaskAndCookie) {
  EXPECT_EQ(maskAPIKey("abcdEFGHijklMNOPqrstUVWXyz012345"), "abcd\u2022\u2022\u2022\u20222345");
  EXPECT_EQ(maskAPIKey("123456789"), "1234\u2022\u2022\u2022\u20226789");
  EXPECT_EQ(maskAPIKey("12345678"), "");
  EXPECT_EQ(maskAPIKey(""), "");
  EXPECT_EQ(apiKeyCookie("k-1").Serialize(), "quorvin_api_key=k-1; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict");
}

// With a repeated cookie the first value wins; an empty x-api-key header does not override it, and
// the header is matched whatever its case.
TEST(APIAccountKeys, RequestKeyPrefersANonEmptyHeader) {
  http::Request req;
  req.headers.Add("Cookie", "a=1; quorvin_api_key=fromcookie; quorvin_api_key=second");
  EXPECT_EQ(RequestAPIKey(req), "fromcookie");
  req.headers.Add("x-api-key", "");
  EXPECT_EQ(RequestAPIKey(req), "fromcookie");
  req.headers.Set("X-API-KEY", "fromheader");
  EXPECT_EQ(RequestAPIKey(req), "fromheader");
}

// Texts of different lengths compare unequal, and embedded NUL bytes are compared like any other
// byte.
TEST(SecureCompare, ConstantTimeEquals) {
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_TRUE(ConstantTimeEquals("secret", "secret"));
  EXPECT_FALSE(ConstantTimeEquals("secret", "secreT"));
  EXPECT_FALSE(ConstantTimeEquals("secret", "secret "));
  EXPECT_FALSE(ConstantTimeEquals("", "x"));
  EXPECT_FALSE(ConstantTimeEquals(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
  // A shorter text that is a prefix padded with NUL bytes is still different.
  EXPECT_FALSE(ConstantTimeEquals("ab", std::string_view("ab\0", 3)));
}

}  // namespace
}  // namespace quorvin::handler
