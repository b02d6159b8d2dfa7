/*
 * Signs up through the server's registration form and scrapes the new namespace and API key out of
 * the success page with regular expressions.
 */
#include "testutil/signup.h"

#include <gtest/gtest.h>

#include <regex>

namespace quorvin::testutil {

Registered Register(const ServerProcess& server, const std::string& email) {
  auto res = server.Fetch("POST", "/register", "email=" + email + "&name=A&use_type=personal&terms=on",
                          {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(res.status, 200) << res.body;
  std::smatch m;
  Registered r;
  // The namespace is the 12 alphanumerics in the link to dashboard 1, the key the 32 alphanumerics
  // inside a code element.
  if (std::regex_search(res.body, m, std::regex(R"re(href="/d/([A-Za-z0-9]{12})/1")re"))) r.ns = m[1];
  if (std::regex_search(res.body, m, std::regex(R"(>([A-Za-z0-9]{32})</code>)"))) r.key = m[1];
  // EXPECT rather than ASSERT, so on failure the function still returns, with empty fields.
  EXPECT_FALSE(r.ns.empty() || r.key.empty()) << res.body;
  return r;
}

}  // namespace quorvin::testutil
