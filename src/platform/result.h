// Error values and Result<T>: every fallible operation returns one of these
// instead of throwing across a module boundary.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quorvin {

// An error message with an optional cause. Wrapping keeps the cause
// reachable, the way "open admin DB: <cause>" reads and still lets a caller
// ask whether a particular failure sits somewhere in the chain.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Returns a new error reading "context: <this message>" whose cause is this.
  Error Wrap(std::string_view context) const {
    Error e(std::string(context) + ": " + message_);
    e.cause_ = std::make_shared<Error>(*this);
    return e;
  }

  // The full text, including every wrapped cause.
  const std::string& message() const { return message_; }

  // The wrapped error, or nullptr for an original error.
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps has exactly the given message.
  bool Is(std::string_view message) const {
    for (const Error* e = this; e != nullptr; e = e->cause())
      if (e->message_ == message) return true;
    return false;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// The value of a fallible operation, or the error that stopped it.
template <typename T>
using Result = std::expected<T, Error>;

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
