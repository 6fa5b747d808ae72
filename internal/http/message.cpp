/*
 * Small helpers over Request and Response: path-value lookup, plain-text replies and the test for
 * statuses without a body.
 */
#include "http/message.h"

namespace velko::http {

std::string Request::PathValue(std::string_view name) const {
  auto it = path_values.find(std::string(name));
  // A name that is absent gives an empty string.
  return it == path_values.end() ? std::string() : it->second;
}

void WriteText(Response& response, int status, std::string text) {
  response.status = status;
  response.headers.Set("Content-Type", "text/plain; charset=utf-8");
  response.headers.Set("X-Content-Type-Options", "nosniff");
  response.body = std::move(text);
  // Dropping any file makes the text the body that is sent.
  response.file.reset();
}

bool StatusHasNoBody(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

}  // namespace velko::http
