/*
 * Checks Error and Result. Wrapping adds a prefix to the message while keeping the original error
 * reachable through cause(), and the kind set by a named constructor survives wrapping and
 * propagation through Fail and Wrapped. Open models a failing call, and Assemble models a caller
 * that adds context to it.
 */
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
  // Wrapped prefixes "open admin DB: " to the cause's message and returns a failed Result that
  // keeps the cause.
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
  // Is matches the full message of an error in the chain, not a bare prefix, as the last check
  // shows.
  EXPECT_TRUE(r.error().Is("unable to open database file"));
  EXPECT_TRUE(r.error().Is("open admin DB: unable to open database file"));
  EXPECT_FALSE(r.error().Is("open admin DB"));

  // Wrap can be called on an Error directly. Wrapping twice prepends both prefixes, with the
  // outermost first, and Is still reaches the innermost cause.
  Error twice = r.error().Wrap("Failed to initialize app");
  EXPECT_EQ(twice.message(), "Failed to initialize app: open admin DB: unable to open database file");
  EXPECT_TRUE(twice.Is("unable to open database file"));
}

// Every named constructor makes its kind, the predicates answer for it,
// and wrapping keeps the kind of the cause.
TEST(Error, KindsSurviveWrapping) {
  struct Row {
    Error e;
    ErrorCode code;
    std::string_view name;
  };
  // A plain Error built from text alone has the internal kind, the same as Error::Internal.
  const Row rows[] = {
      {Error::NotFound("x"), ErrorCode::kNotFound, "not found"},
      {Error::InvalidArgument("x"), ErrorCode::kInvalidArgument, "invalid argument"},
      {Error::AlreadyExists("x"), ErrorCode::kAlreadyExists, "already exists"},
      {Error::FailedPrecondition("x"), ErrorCode::kFailedPrecondition, "failed precondition"},
      {Error::PermissionDenied("x"), ErrorCode::kPermissionDenied, "permission denied"},
      {Error::Unauthenticated("x"), ErrorCode::kUnauthenticated, "unauthenticated"},
      {Error::ResourceExhausted("x"), ErrorCode::kResourceExhausted, "resource exhausted"},
      {Error::Unavailable("x"), ErrorCode::kUnavailable, "unavailable"},
      {Error::IO("x"), ErrorCode::kIO, "I/O"},
      {Error::Internal("x"), ErrorCode::kInternal, "internal"},
      {Error("x"), ErrorCode::kInternal, "internal"},
  };
  for (const Row& row : rows) {
    Error wrapped = row.e.Wrap("read").Wrap("serve");
    EXPECT_EQ(wrapped.code(), row.code) << row.name;
    // ToString puts the kind's name before the message, for example "not found: serve: read: x".
    // The later Wrap gives the outer prefix.
    EXPECT_EQ(wrapped.ToString(), std::string(row.name) + ": serve: read: x");
    EXPECT_EQ(wrapped.IsNotFound(), row.code == ErrorCode::kNotFound) << row.name;
    EXPECT_EQ(wrapped.IsAlreadyExists(), row.code == ErrorCode::kAlreadyExists) << row.name;
    EXPECT_EQ(wrapped.IsIO(), row.code == ErrorCode::kIO) << row.name;
    // Propagating as it is and wrapped keep the kind too.
    Result<int> plain = Fail(row.e);
    Result<int> ctx = Wrapped("ctx", row.e);
    EXPECT_EQ(plain.error().code(), row.code);
    EXPECT_EQ(ctx.error().code(), row.code);
  }
  // Fail given bare text also produces the internal kind.
  EXPECT_EQ(Result<int>(Fail("text")).error().code(), ErrorCode::kInternal);
}

}  // namespace
}  // namespace quorvin
