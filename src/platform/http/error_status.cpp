/*
 * Maps each ErrorCode to an HTTP status with a switch. The final return of 500 covers any value
 * outside the listed enumerators.
 */
#include "platform/http/error_status.h"

namespace quorvin::http {

int StatusFor(ErrorCode code) {
  switch (code) {
    case ErrorCode::kNotFound: return 404;
    case ErrorCode::kInvalidArgument: return 400;
    case ErrorCode::kUnauthenticated: return 401;
    case ErrorCode::kPermissionDenied:
    case ErrorCode::kResourceExhausted: return 403;
    case ErrorCode::kAlreadyExists:
    case ErrorCode::kFailedPrecondition:
    case ErrorCode::kUnavailable:
    case ErrorCode::kIO:
    case ErrorCode::kInternal: return 500;
  }
  return 500;
}

}  // namespace quorvin::http
