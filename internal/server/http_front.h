#pragma once
// Writing JSON replies and reading JSON request bodies, shared by every route.

#include "http/message.h"
#include "secure/json.h"
#include "server/records.h"

namespace velko::server {

// Writes one complete JSON reply: compact JSON and a newline.
template <class T>
void reply(http::Response& response, int status, const T& value) {
  response.status = status;
  response.headers.Set("Content-Type", "application/json");
  auto text = secure::EncodeReply(value);
  response.body = text ? std::move(*text) : std::string();
}

inline void fail(http::Response& response, int status, std::string message) {
  reply(response, status, ErrorReply{std::move(message)});
}

// Fills target from the request body: one JSON value, strictly, within the body limit.
template <class T>
Result<void> read(const http::Request& request, T& target) {
  if (request.body_too_large) return Fail("trailing JSON");
  return secure::DecodeStrict(request.body, target);
}

}  // namespace velko::server
