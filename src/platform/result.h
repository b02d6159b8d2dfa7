// Error values and Result<T>: every fallible operation returns one of these
// instead of throwing across a module boundary.
//
// An Error has a kind (ErrorCode) that code asks about (IsNotFound() and
// the like) and a message that people read. Propagation is spelled one way:
//
//   auto row = query.Step();
//   if (!row) return Fail(row.error());                // as it is
//   if (!row) return Wrapped("read card", row.error()); // with context
//
// Both keep the kind; Result and Status are must-use.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quorvin {

// What kind of failure an error is, for code to branch on and for the log.
enum class ErrorCode {
  kInternal,            // a broken invariant or an engine failure without a better kind
  kNotFound,            // the thing asked for does not exist
  kInvalidArgument,     // the input is malformed or out of range
  kAlreadyExists,       // a unique name or key is taken
  kFailedPrecondition,  // the state does not allow it now (closed handle, finished transaction, conflict)
  kPermissionDenied,    // the caller may not do this
  kUnauthenticated,     // no valid credential was presented
  kResourceExhausted,   // a limit or quota is reached
  kUnavailable,         // busy or temporarily out of reach; retrying may help
  kIO,                  // the file system or the network failed
};

// The kind's name as it appears in logs ("not found", "I/O", ...).
std::string_view ErrorCodeName(ErrorCode code);

// An error: a kind, a message and an optional cause. Wrapping keeps the
// cause reachable and the kind unchanged, the way "open admin DB: <cause>"
// reads and still answers IsNotFound() as the cause does.
class Error {
 public:
  Error() = default;
  // An internal error with the given message.
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}

  // Named constructors, one per kind.
  static Error Internal(std::string m) { return Error(ErrorCode::kInternal, std::move(m)); }
  static Error NotFound(std::string m) { return Error(ErrorCode::kNotFound, std::move(m)); }
  static Error InvalidArgument(std::string m) { return Error(ErrorCode::kInvalidArgument, std::move(m)); }
  static Error AlreadyExists(std::string m) { return Error(ErrorCode::kAlreadyExists, std::move(m)); }
  static Error FailedPrecondition(std::string m) { return Error(ErrorCode::kFailedPrecondition, std::move(m)); }
  static Error PermissionDenied(std::string m) { return Error(ErrorCode::kPermissionDenied, std::move(m)); }
  static Error Unauthenticated(std::string m) { return Error(ErrorCode::kUnauthenticated, std::move(m)); }
  static Error ResourceExhausted(std::string m) { return Error(ErrorCode::kResourceExhausted, std::move(m)); }
  static Error Unavailable(std::string m) { return Error(ErrorCode::kUnavailable, std::move(m)); }
  static Error IO(std::string m) { return Error(ErrorCode::kIO, std::move(m)); }

  // Returns a new error of the same kind reading "context: <this message>"
  // whose cause is this.
  Error Wrap(std::string_view context) const {
    Error e(code_, std::string(context) + ": " + message_);
    e.cause_ = std::make_shared<Error>(*this);
    return e;
  }

  // The kind, and one predicate per kind that code branches on.
  ErrorCode code() const { return code_; }
  bool IsNotFound() const { return code_ == ErrorCode::kNotFound; }
  bool IsInvalidArgument() const { return code_ == ErrorCode::kInvalidArgument; }
  bool IsAlreadyExists() const { return code_ == ErrorCode::kAlreadyExists; }
  bool IsFailedPrecondition() const { return code_ == ErrorCode::kFailedPrecondition; }
  bool IsPermissionDenied() const { return code_ == ErrorCode::kPermissionDenied; }
  bool IsUnavailable() const { return code_ == ErrorCode::kUnavailable; }
  bool IsIO() const { return code_ == ErrorCode::kIO; }

  // The full text, including every wrapped cause.
  const std::string& message() const { return message_; }

  // "<kind>: <message>", for log lines that should tell a missing row from a
  // failing disk.
  std::string ToString() const { return std::string(ErrorCodeName(code_)) + ": " + message_; }

  // The wrapped error, or nullptr for an original error.
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps has exactly the given message.
  bool Is(std::string_view message) const {
    for (const Error* e = this; e != nullptr; e = e->cause())
      if (e->message_ == message) return true;
    return false;
  }

 private:
  ErrorCode code_ = ErrorCode::kInternal;
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

inline std::string_view ErrorCodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::kInternal: return "internal";
    case ErrorCode::kNotFound: return "not found";
    case ErrorCode::kInvalidArgument: return "invalid argument";
    case ErrorCode::kAlreadyExists: return "already exists";
    case ErrorCode::kFailedPrecondition: return "failed precondition";
    case ErrorCode::kPermissionDenied: return "permission denied";
    case ErrorCode::kUnauthenticated: return "unauthenticated";
    case ErrorCode::kResourceExhausted: return "resource exhausted";
    case ErrorCode::kUnavailable: return "unavailable";
    case ErrorCode::kIO: return "I/O";
  }
  return "internal";
}

// The value of a fallible operation, or the error that stopped it. A
// std::expected that may not be dropped unread: a discarded result is a
// compile warning (an error in this project's build).
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  Result(const std::expected<T, Error>& e) : std::expected<T, Error>(e) {}
  Result(std::expected<T, Error>&& e) : std::expected<T, Error>(std::move(e)) {}
};

// Result of an operation that yields nothing but success or an error.
using Status = Result<void>;

// Shorthand for returning an error from a function returning Result<T>.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// Wraps an error with context, ready to return: return Wrapped("open x", r.error());
inline std::unexpected<Error> Wrapped(std::string_view context, const Error& cause) {
  return std::unexpected<Error>(cause.Wrap(context));
}

}  // namespace quorvin
