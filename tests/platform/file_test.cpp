/*
 * Checks that ReadFile returns a large file byte for byte and that its errors name the failing
 * step, the path and the system's reason.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/file.h"
#include "testutil/temp_dir.h"

namespace quorvin {
namespace {

TEST(ReadFile, ContentAndSystemReasons) {
  testutil::TempDir dir;
  std::string big(200000, 'x');
  // The NUL byte in the middle of 200000 bytes shows that the content is not cut at NUL.
  big[123456] = '\0';
  std::ofstream(dir.Join("f"), std::ios::binary) << big;
  EXPECT_EQ(ReadFile(dir.Join("f")).value(), big);

  auto missing = ReadFile(dir.Join("none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + dir.Join("none") + ": No such file or directory");
  auto directory = ReadFile(dir.path());
  ASSERT_FALSE(directory);
  // A directory opens without error and fails only at the read step, so the message begins with
  // "read" rather than "open".
  EXPECT_EQ(directory.error().message(), "read " + dir.path() + ": Is a directory");
}

}  // namespace
}  // namespace quorvin
