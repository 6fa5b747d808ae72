/*
 * Builds the two composite errors: a system failure's text from strerror, and a wrapped error that
 * keeps its cause.
 */
#include "secure/error.h"

#include <cstring>

namespace velko {

Error Error::System(std::string_view op, std::string_view path, int code) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += std::strerror(code);
  return Error(std::move(text), code);
}

// The cause's errno stays visible through code() even though the wrapper's own code is 0.
Error Error::Wrap(std::string_view prefix, Error cause) {
  Error wrapped(std::string(prefix) + cause.message_);
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

}  // namespace velko
