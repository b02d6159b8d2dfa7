#include <gtest/gtest.h>

#include "platform/http/error_status.h"

namespace quorvin::http {
namespace {

// A failure of the server's own (storage, I/O, busy, a taken unique value,
// a broken precondition) never blames the request: the API answers every
// database failure 500 with the engine's text. The kinds that do blame the
// request answer in the 4xx range.
TEST(StatusFor, OnlyRequestKindsBlameTheRequest) {
  const ErrorCode server[] = {ErrorCode::kAlreadyExists, ErrorCode::kFailedPrecondition, ErrorCode::kUnavailable,
                              ErrorCode::kIO, ErrorCode::kInternal};
  const ErrorCode request[] = {ErrorCode::kNotFound, ErrorCode::kInvalidArgument, ErrorCode::kUnauthenticated,
                               ErrorCode::kPermissionDenied, ErrorCode::kResourceExhausted};
  for (ErrorCode c : server) EXPECT_EQ(StatusFor(c), 500) << ErrorCodeName(c);
  for (ErrorCode c : request) {
    EXPECT_GE(StatusFor(c), 400) << ErrorCodeName(c);
    EXPECT_LT(StatusFor(c), 500) << ErrorCodeName(c);
  }
  EXPECT_EQ(StatusFor(ErrorCode::kNotFound), 404);
}

}  // namespace
}  // namespace quorvin::http
