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

TEST(FilesystemCache, EntryPathsJoinLikeFilesystemPaths) {
  for (std::string base : {"/var/cache/q", "/var/cache/q/", "rel", ""}) {
    FilesystemCache c(base, 300);
    std::string want = (fs::path(base) / "ns1" / "7.html").string();
    EXPECT_EQ(c.path("ns1", "7"), want) << base;
    EXPECT_EQ(c.dir("ns1"), (fs::path(base) / "ns1").string()) << base;
  }
}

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
  Fixture f;
  auto c = f.Make(0);
  ASSERT_TRUE(c.Set("ns", "1", "x"));
  f.now = fs::file_time_type::clock::now() + 1ms;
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
  ASSERT_EQ(c.HeldBytes(), 6u);  // "1", "2", "3", "12" and "o" held since Set
  // "9" has no entry, "../other/1" is no card id of this namespace.
  EXPECT_TRUE(c.DeleteMany("ns", {"1", "9", "12", "../other/1"}));
  EXPECT_EQ(c.HeldBytes(), 3u);  // the removed entries are no longer held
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

// Entries held in memory answer only while their file is the one they came
// from: whatever replaces, removes or ages the file is seen at once.
TEST(FilesystemCache, HeldEntriesFollowTheirFiles) {
  Fixture f;
  auto c = f.Make(300);
  std::string p = c.path("ns", "1");
  EXPECT_EQ(c.GetHeld("ns", "1"), std::nullopt);  // nothing there yet
  ASSERT_TRUE(c.Set("ns", "1", "first"));
  EXPECT_EQ(c.GetHeld("ns", "1"), "first");

  // Replaced behind the cache's back, even with the same size and time.
  auto mtime = fs::last_write_time(p);
  std::ofstream(p + ".new") << "other";
  fs::last_write_time(p + ".new", mtime);
  fs::rename(p + ".new", p);
  EXPECT_EQ(c.GetHeld("ns", "1"), std::nullopt);
  EXPECT_EQ(c.Get("ns", "1"), "other");
  EXPECT_EQ(c.GetHeld("ns", "1"), "other");  // held once read

  // Rewritten in place.
  std::ofstream(p) << "longer text";
  EXPECT_EQ(c.Get("ns", "1"), "longer text");

  // Removed behind the cache's back.
  fs::remove(p);
  EXPECT_EQ(c.GetHeld("ns", "1"), std::nullopt);
  EXPECT_EQ(c.Get("ns", "1"), std::nullopt);

  // Expired: GetHeld leaves the file for Get to remove.
  ASSERT_TRUE(c.Set("ns", "2", "aging"));
  f.now = fs::last_write_time(c.path("ns", "2")) + 301s;
  EXPECT_EQ(c.GetHeld("ns", "2"), std::nullopt);
  EXPECT_TRUE(fs::exists(c.path("ns", "2")));
  EXPECT_EQ(c.Get("ns", "2"), std::nullopt);
  EXPECT_FALSE(fs::exists(c.path("ns", "2")));
}

TEST(FilesystemCache, DeleteAndInvalidateDropHeldEntries) {
  Fixture f;
  auto c = f.Make(300);
  ASSERT_TRUE(c.Set("ns", "1", "a"));
  ASSERT_TRUE(c.Set("ns", "2", "b"));
  ASSERT_TRUE(c.Set("ns2", "1", "c"));  // a namespace whose name extends the other's
  ASSERT_TRUE(c.Delete("ns", "1"));
  EXPECT_EQ(c.GetHeld("ns", "1"), std::nullopt);
  ASSERT_TRUE(c.InvalidateAll("ns"));
  EXPECT_EQ(c.GetHeld("ns", "2"), std::nullopt);
  EXPECT_EQ(c.GetHeld("ns2", "1"), "c");
  EXPECT_EQ(c.HeldBytes(), 1u);
}

TEST(FilesystemCache, HeldMemoryIsBounded) {
  Fixture f;
  auto c = f.Make(300);
  const std::string big(FilesystemCache::kMaxHeldEntryBytes + 1, 'x');
  ASSERT_TRUE(c.Set("ns", "big", big));
  EXPECT_EQ(c.GetHeld("ns", "big"), std::nullopt);  // too large to hold
  EXPECT_EQ(c.Get("ns", "big"), big);               // still served from its file
  EXPECT_EQ(c.HeldBytes(), 0u);

  const std::string entry(FilesystemCache::kMaxHeldEntryBytes, 'y');
  const size_t n = FilesystemCache::kMaxHeldBytes / entry.size() + 8;
  for (size_t i = 0; i < n; ++i) ASSERT_TRUE(c.Set("ns", std::to_string(i), entry));
  EXPECT_LE(c.HeldBytes(), FilesystemCache::kMaxHeldBytes);
  EXPECT_GT(c.HeldBytes(), FilesystemCache::kMaxHeldBytes / 2);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(c.Get("ns", std::to_string(i)), entry) << i;
}

}  // namespace
}  // namespace quorvin::cache
