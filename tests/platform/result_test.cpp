#include <gtest/gtest.h>

#include "platform/result.h"

namespace quorvin {
namespace {

Result<int> Open(bool ok) {
  if (!ok) return Fail("unable to open database file");
  return 7;
}

Result<int> Assemble(bool ok) {
  auto r = Open(ok);
  if (!r) return Wrapped("open admin DB", r.error());
  return *r + 1;
}

TEST(Error, WrapKeepsTheCauseReachable) {
  EXPECT_EQ(Assemble(true).value(), 8);
  auto r = Assemble(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "open admin DB: unable to open database file");
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(), "unable to open database file");
  EXPECT_EQ(r.error().cause()->cause(), nullptr);
  EXPECT_TRUE(r.error().Is("unable to open database file"));
  EXPECT_TRUE(r.error().Is("open admin DB: unable to open database file"));
  EXPECT_FALSE(r.error().Is("open admin DB"));

  Error twice = r.error().Wrap("Failed to initialize app");
  EXPECT_EQ(twice.message(), "Failed to initialize app: open admin DB: unable to open database file");
  EXPECT_TRUE(twice.Is("unable to open database file"));
}

}  // namespace
}  // namespace quorvin
