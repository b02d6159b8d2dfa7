// The statistics memo file: what is saved loads back the same, and a file
// damaged in any way gives no entries at all.
#include "db/figures_memo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "testutil/temp_dir.h"

namespace quorvin::db {
namespace {

// Builds a memo of two entries. The first sets every stamp field, with some values too large for
// 32 bits, and has a figure name holding a colon, a newline and a trailing space. The second is
// left at its defaults apart from ino. Together they check that escaping and all-zero fields
// round-trip. The key "a b:c.db" also carries a space and a colon.
FiguresMemo Sample() {
  FiguresMemo m;
  MemoEntry a;
  a.stamp = FileStamp{1, 2, 4096, 1'700'000'000'123'456'789, 1'700'000'001'000'000'001, 1, 3, 8272,
                      1'700'000'002'000'000'000, 1'700'000'002'500'000'000, 512, 1'700'000'003'000'000'000};
  a.figures = {2, 5, 4, {{"metric", 3}, {"odd type: with\nnewline ", 2}}};
  m.emplace("a b:c.db", a);
  MemoEntry b;
  b.stamp.ino = 9;
  m.emplace("empty.db", b);
  return m;
}

// Reads the whole file as raw bytes, so each damaged copy starts from the exact text that was
// saved.
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(FiguresMemo, SavedMemoLoadsBackTheSame) {
  testutil::TempDir dir;
  std::string path = FiguresMemoPath(dir.path());
  FiguresMemo m = Sample();
  ASSERT_TRUE(SaveFiguresMemo(path, m));
  FiguresMemo got = LoadFiguresMemo(path);
  ASSERT_EQ(got.size(), m.size());
  for (const auto& [name, entry] : m) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(got.contains(name));
    EXPECT_EQ(got[name].stamp, entry.stamp);
    EXPECT_EQ(got[name].figures, entry.figures);
  }
  // A successful save leaves no ".tmp" file next to the memo.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(FiguresMemo, DamagedFileGivesNothing) {
  testutil::TempDir dir;
  std::string path = FiguresMemoPath(dir.path());
  ASSERT_TRUE(SaveFiguresMemo(path, Sample()));
  const std::string good = Slurp(path);
  // The undamaged file loads with entries, so an empty result below comes from the damage and not
  // from the save.
  ASSERT_FALSE(LoadFiguresMemo(path).empty());
  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
  };
  // Each case edits the saved text in one way. The edits rely on the saved layout: a first line
  // naming the format, length-prefixed texts such as "8:a b:c.db", numbers between spaces, and a
  // last line starting "0: ".
  std::vector<Case> cases = {
      {"cut short", [](std::string s) { return s.substr(0, s.size() / 2); }},
      {"closing line missing", [](std::string s) { return s.substr(0, s.rfind("0: ")); }},
      {"count disagrees", [](std::string s) { return s.substr(0, s.rfind("0: ")) + "0: 3 \n"; }},
      {"another format", [](std::string s) { return "quorvin-stats-memo 2\n" + s.substr(s.find('\n') + 1); }},
      {"a text length that is off", [](std::string s) { return s.replace(s.find("8:a b:c.db"), 1, "99"); }},
      {"a number that is not one", [](std::string s) { return s.replace(s.find(" 4096 "), 6, " 40x6 "); }},
      {"trailing bytes", [](std::string s) { return s + "x"; }},
      {"zeros where the end was", [](std::string s) { return s.substr(0, s.size() - 8) + std::string(8, '\0'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = c.damage(good);
    // Each edit must change the text; otherwise an empty load would prove nothing.
    ASSERT_NE(damaged, good);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
    EXPECT_TRUE(LoadFiguresMemo(path).empty());
  }
  std::filesystem::remove(path);
  // A file that does not exist also loads as an empty memo.
  EXPECT_TRUE(LoadFiguresMemo(path).empty());
}

}  // namespace
}  // namespace quorvin::db
