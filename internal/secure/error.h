#pragma once
// The program's one error type: a message that is the user-visible text, the
// errno when the failure came from the system, and at most one wrapped cause.

#include <cerrno>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace velko {

class Error {
 public:
  explicit Error(std::string message, int code = 0) : message_(std::move(message)), code_(code) {}

  // A failed system call: "<op> <path>: <strerror(code)>".
  static Error System(std::string_view op, std::string_view path, int code);

  // "prefix" followed by the cause's text; the cause stays reachable.
  static Error Wrap(std::string_view prefix, Error cause);

  const std::string& message() const { return message_; }
  const char* what() const { return message_.c_str(); }
  // errno of this error or of the error it wraps; 0 when none came from the system.
  int code() const { return code_ != 0 ? code_ : (cause_ ? cause_->code() : 0); }
  const Error* cause() const { return cause_.get(); }
  bool IsNotFound() const { return code() == ENOENT; }

 private:
  std::string message_;
  int code_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> FailSystem(std::string_view op, std::string_view path, int code) {
  return std::unexpected(Error::System(op, path, code));
}

}  // namespace velko
