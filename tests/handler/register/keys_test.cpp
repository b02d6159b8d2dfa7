/*
 * Tests key generation. generateAPIKey yields 32 alphanumeric characters. generateUnique draws a
 * namespace and a key of the given lengths, checks each draw against the admin database, and fails
 * with an unavailable error when no unused namespace turns up.
 */
#include <gtest/gtest.h>

#include <regex>

#include "handler/register/keys.h"
#include "platform/random.h"
#include "testutil/temp_dir.h"

namespace quorvin::handler {
namespace {

TEST(Keys, ShapesAndUniqueness) {
  testutil::TempDir dir;
  auto admin = db::AdminDB::Open(dir.path());
  ASSERT_TRUE(admin) << admin.error().message();
  auto key = generateAPIKey();
  ASSERT_TRUE(key);
  EXPECT_TRUE(std::regex_match(*key, std::regex("[A-Za-z0-9]{32}")));
  auto both = generateUnique(*admin, kNamespaceLength, kAPIKeyLength);
  ASSERT_TRUE(both);
  EXPECT_TRUE(std::regex_match(both->first, std::regex("[A-Za-z0-9]{12}")));
  EXPECT_TRUE(std::regex_match(both->second, std::regex("[A-Za-z0-9]{32}")));
}

// With namespaces one character long and all 62 taken, every draw collides
// and the draw gives up.
TEST(Keys, GivesUpWhenEveryDrawIsTaken) {
  testutil::TempDir dir;
  auto admin = db::AdminDB::Open(dir.path());
  ASSERT_TRUE(admin);
  // Occupy every 1-character namespace.
  for (char c : std::string(kAlphanumeric)) {
    std::string ns(1, c);
    ASSERT_TRUE(admin->CreateAccount(ns + "@x", ns, "key" + ns, "n", "personal", "", true, "free"));
  }
  auto r = generateUnique(*admin, 1, 32);
  ASSERT_FALSE(r);
  // The draw stops after 10 attempts, and the message names which value it was drawing.
  EXPECT_EQ(r.error().message(), "draw namespace: no unused value in 10 draws");
  EXPECT_TRUE(r.error().IsUnavailable());
}

}  // namespace
}  // namespace quorvin::handler
