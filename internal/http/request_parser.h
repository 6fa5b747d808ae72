#pragma once
// HTTP/1.1 request bytes to a Request: the parser limits every connection applies and the
// conversion of a parsed message, usable without a socket.

#include <boost/beast/http/parser.hpp>
#include <string_view>

#include "http/limited_body.h"
#include "http/message.h"
#include "http/options.h"
#include "secure/error.h"

namespace velko::http {

using RequestParser = boost::beast::http::request_parser<LimitedBody>;

// The header limit of `options`; the body is kept up to the body limit and the rest dropped.
void ConfigureParser(RequestParser& parser, const Options& options);

// The protocol-neutral request of a parsed message; the body is moved out of the message.
Request ToRequest(boost::beast::http::request<LimitedBody>& message);

// One whole request from `bytes`, under the limits of `options`. Fails with the parser's
// message when the bytes are malformed, break a limit or end before the request does.
Result<Request> ParseRequest(std::string_view bytes, const Options& options);

}  // namespace velko::http
