#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "cache/filesystem_cache.h"
#include "testutil/temp_dir.h"

namespace quorvin::cache {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A cache whose clock the test sets by hand.
struct Fixture {
  testutil::TempDir dir;
  fs::file_time_type now = fs::file_time_type::clock::now();
  FilesystemCache Make(int64_t ttl) {
    return FilesystemCache(dir.Join("cache"), ttl, [this] { return now; });
  }
};

TEST(FilesystemCache, SetGetAndAge) {
  Fixture f;
  auto c = f.Make(300);
  ASSERT_TRUE(c.Set("ns1", "7", "<p>card</p>"));
  std::string p = c.path("ns1", "7");
  EXPECT_EQ(p, f.dir.Join("cache") + "/ns1/7.html");
  EXPECT_EQ((fs::status(p).permissions() & fs::perms::all), fs::perms(0644));
  auto mtime = fs::last_write_time(p);

  f.now = mtime + 300s;  // exactly the time to live: still a hit
  EXPECT_EQ(c.Get("ns1", "7"), "<p>card</p>");
  f.now = mtime + 300s + 1ns;  // older: a miss that removes the file
  EXPECT_EQ(c.Get("ns1", "7"), std::nullopt);
  EXPECT_FALSE(fs::exists(p));
}

TEST(FilesystemCache, SetUntilExpiresTheEntryByTheGivenInstant) {
  Fixture f;
  auto c = f.Make(300);
  auto sysNow = std::chrono::file_clock::to_sys(f.now);
  // Turning stale in 10 s: served until then, not after.
  ASSERT_TRUE(c.SetUntil("ns", "1", "fresh", sysNow + 10s));
  // An instant beyond the time to live leaves the ordinary lifetime.
  ASSERT_TRUE(c.SetUntil("ns", "2", "long", sysNow + 1h));
  EXPECT_EQ(c.Get("ns", "1"), "fresh");
  f.now += 11s;
  EXPECT_EQ(c.Get("ns", "1"), std::nullopt);
  EXPECT_EQ(c.Get("ns", "2"), "long");
}

TEST(FilesystemCache, ZeroTTLAlwaysMisses) {
  testutil::TempDir dir;
  FilesystemCache c(dir.Join("cache"), 0);
  ASSERT_TRUE(c.Set("ns", "1", "x"));
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(c.Get("ns", "1"), std::nullopt);
  EXPECT_FALSE(fs::exists(c.path("ns", "1")));
}

TEST(FilesystemCache, DeleteAndInvalidate) {
  Fixture f;
  auto c = f.Make(300);
  EXPECT_FALSE(c.Delete("ns", "9"));  // nothing there
  ASSERT_TRUE(c.Set("ns", "1", "a"));
  ASSERT_TRUE(c.Set("ns", "2", "b"));
  ASSERT_TRUE(c.Set("other", "1", "c"));
  EXPECT_TRUE(c.Delete("ns", "1"));
  EXPECT_EQ(c.Get("ns", "1"), std::nullopt);
  EXPECT_TRUE(c.InvalidateAll("ns"));
  EXPECT_EQ(c.Get("ns", "2"), std::nullopt);
  EXPECT_EQ(c.Get("other", "1"), "c");
  EXPECT_TRUE(c.InvalidateAll("never-cached"));
}

TEST(FilesystemCache, DeleteManyRemovesTheNamedEntriesOfOneNamespaceOnly) {
  Fixture f;
  auto c = f.Make(300);
  EXPECT_TRUE(c.DeleteMany("never-cached", {"1", "2"}));
  for (const char* id : {"1", "2", "3", "12"}) ASSERT_TRUE(c.Set("ns", id, id));
  ASSERT_TRUE(c.Set("other", "1", "o"));
  // "9" has no entry, "../other/1" is no card id of this namespace.
  EXPECT_TRUE(c.DeleteMany("ns", {"1", "9", "12", "../other/1"}));
  EXPECT_EQ(c.Get("ns", "1"), std::nullopt);
  EXPECT_EQ(c.Get("ns", "12"), std::nullopt);
  EXPECT_EQ(c.Get("ns", "2"), "2");
  EXPECT_EQ(c.Get("ns", "3"), "3");
  EXPECT_EQ(c.Get("other", "1"), "o");
  EXPECT_FALSE(c.DeleteMany("../ns", {"2"}));
  EXPECT_EQ(c.Get("ns", "2"), "2");
}

TEST(FilesystemCache, KeysNeverLeaveTheirDirectory) {
  Fixture f;
  auto c = f.Make(300);
  ASSERT_TRUE(c.Set("victim", "1", "keep"));
  for (std::string ns : {std::string(""), std::string("."), std::string(".."), std::string("../victim"),
                         std::string("a/b"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(c.InvalidateAll(ns)) << ns;
    EXPECT_FALSE(c.Set(ns, "1", "x")) << ns;
    EXPECT_EQ(c.path(ns, "1"), "") << ns;
  }
  for (const char* id : {"", ".", "..", "../1", "../../victim/1", "a/b"}) {
    EXPECT_FALSE(c.Set("ns", id, "x")) << id;
    EXPECT_FALSE(c.Delete("victim", id)) << id;
  }
  EXPECT_EQ(c.Get("victim", "1"), "keep");
  EXPECT_TRUE(fs::exists(f.dir.Join("cache")));
}

TEST(FilesystemCache, ConcurrentWritersLeaveCompleteEntries) {
  Fixture f;
  auto c = f.Make(300);
  std::string a(200000, 'a'), b(200000, 'b');
  std::vector<std::thread> threads;
  std::atomic<bool> partial{false};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(c.Set("ns", "1", t % 2 ? a : b));
        auto got = c.Get("ns", "1");
        if (got && *got != a && *got != b) partial = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(partial);
  size_t files = 0;
  for (auto& e : fs::directory_iterator(f.dir.Join("cache") + "/ns")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // no temporary files left behind
}

}  // namespace
}  // namespace quorvin::cache
