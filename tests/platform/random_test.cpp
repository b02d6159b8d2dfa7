#include "platform/random.h"

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <set>
#include <vector>

namespace quorvin {
namespace {

TEST(RandomString, LengthAndAlphabet) {
  for (size_t n : {0, 1, 12, 16, 32, 200}) {
    auto s = RandomString(n);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->size(), n);
    EXPECT_EQ(s->find_first_not_of(kAlphanumeric), std::string::npos) << *s;
  }
}

TEST(RandomString, DrawsDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(*RandomString(32));
  EXPECT_EQ(seen.size(), 100u);
}

// Pearson's chi-square statistic of the characters of s against a uniform
// draw from alphabet.
double ChiSquare(const std::string& s, std::string_view alphabet) {
  std::vector<size_t> counts(alphabet.size());
  for (char c : s) counts[alphabet.find(c)]++;
  const double want = double(s.size()) / double(alphabet.size());
  double chi2 = 0;
  for (size_t c : counts) chi2 += (double(c) - want) * (double(c) - want) / want;
  return chi2;
}

// With k-1 degrees of freedom the statistic has mean k-1 and deviation
// sqrt(2(k-1)); the bounds sit about eight deviations above the mean, so a
// fair source never trips them, while a modulo-biased draw (the first
// 256 % k characters favoured) lands far beyond them at these sizes.
TEST(RandomString, RoughlyUniform) {
  auto s = RandomString(62 * 2000);
  ASSERT_TRUE(s);
  EXPECT_LT(ChiSquare(*s, kAlphanumeric), 150.0);

  std::string wide;
  for (int c = 1; c <= 200; ++c) wide.push_back(char(c));
  auto w = RandomString(200 * 1000, wide);
  ASSERT_TRUE(w);
  EXPECT_LT(ChiSquare(*w, wide), 360.0);
}

TEST(RandomString, RejectsBadAlphabet) {
  EXPECT_FALSE(RandomString(4, ""));
  EXPECT_FALSE(RandomString(4, std::string(257, 'a')));
}

TEST(NewUUIDv4, Shape) {
  static const std::regex kShape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto u = NewUUIDv4();
    ASSERT_TRUE(u);
    EXPECT_TRUE(std::regex_match(*u, kShape)) << *u;
    seen.insert(*u);
  }
  EXPECT_EQ(seen.size(), 50u);
}

// DrawUnused returns the first free candidate, redraws only for a taken one,
// gives up after kUnusedDraws taken ones, and stops at a failing draw.
TEST(DrawUnused, RetriesOnlyTakenCandidates) {
  struct Row {
    int takenFirst;    // how many candidates are reported taken before a free one
    int failAt;        // draw number that fails (0: none)
    std::string want;  // the result, or "fail"
    int draws;         // how many draws were made
  };
  const Row rows[] = {
      {0, 0, "c1", 1},          {2, 0, "c3", 3},       {kUnusedDraws - 1, 0, "c10", 10},
      {kUnusedDraws, 0, "gave up", 10}, {40, 0, "gave up", 10}, {1, 2, "fail", 2}, {3, 4, "fail", 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.takenFirst);
    int draws = 0, checks = 0;
    auto got = DrawUnused(
        [&]() -> Result<std::string> {
          ++draws;
          if (draws == row.failAt) return Fail(Error::IO("no entropy"));
          return "c" + std::to_string(draws);
        },
        [&](const std::string&) { return ++checks <= row.takenFirst; });
    std::string outcome = got ? *got : got.error().IsUnavailable() ? "gave up" : "fail";
    EXPECT_EQ(outcome, row.want);
    EXPECT_EQ(draws, row.draws);
    if (row.want == "fail") {
      EXPECT_TRUE(got.error().IsIO());
    }
  }
}

}  // namespace
}  // namespace quorvin
