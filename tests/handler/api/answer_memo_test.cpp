// Answers kept with the generation they were read at: served while it
// holds, never after it moved, and within their byte bound.
#include "handler/api/answer_memo.h"

#include <gtest/gtest.h>

namespace quorvin::handler {
namespace {

TEST(AnswerMemoTest, ServesOnlyWhileTheGenerationHolds) {
  AnswerMemo memo;
  std::atomic<uint64_t> a{4}, b{9};
  memo.Put("ns1", a, 4, "[1]");
  memo.Put("ns2", b, 9, "[2]");
  EXPECT_EQ(memo.Get("ns1"), "[1]");
  EXPECT_EQ(memo.Get("ns2"), "[2]");
  EXPECT_EQ(memo.Get("ns3"), std::nullopt);
  a.fetch_add(1);  // a commit on ns1's file
  EXPECT_EQ(memo.Get("ns1"), std::nullopt);
  EXPECT_EQ(memo.Get("ns2"), "[2]");
  // A newer read replaces the entry and its size.
  memo.Put("ns1", a, 5, "[1,1]");
  EXPECT_EQ(memo.Get("ns1"), "[1,1]");
  EXPECT_EQ(memo.Bytes(), 8u);
}

TEST(AnswerMemoTest, StaysWithinItsBound) {
  AnswerMemo memo(10);
  std::atomic<uint64_t> gen{0};
  memo.Put("big", gen, 0, std::string(11, 'x'));  // larger than the bound: not kept
  EXPECT_EQ(memo.Get("big"), std::nullopt);
  memo.Put("a", gen, 0, "aaaa");
  memo.Put("b", gen, 0, "bbbb");
  memo.Put("c", gen, 0, "cccc");  // makes room by dropping one of the others
  EXPECT_LE(memo.Bytes(), 10u);
  EXPECT_EQ(memo.Get("c"), "cccc");
  int kept = memo.Get("a").has_value() + memo.Get("b").has_value();
  EXPECT_EQ(kept, 1);
}

TEST(AnswerMemoTest, DropsStaleEntriesFirst) {
  AnswerMemo memo(10);
  std::atomic<uint64_t> fresh{0}, moved{0};
  memo.Put("fresh", fresh, 0, "ffff");
  memo.Put("stale", moved, 0, "ssss");
  moved.fetch_add(2);
  memo.Put("new", fresh, 0, "nnnn");
  EXPECT_EQ(memo.Get("fresh"), "ffff");
  EXPECT_EQ(memo.Get("new"), "nnnn");
  EXPECT_EQ(memo.Bytes(), 8u);
}

}  // namespace
}  // namespace quorvin::handler
