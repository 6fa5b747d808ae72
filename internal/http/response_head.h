#pragma once
// The status line and header block of an HTTP/1.x reply.

#include <string>

#include "http/message.h"

namespace velko::http {

// Writes the head of the reply into out (replacing its content): the status line, the
// response's headers, Content-Length unless the status has no body, the Connection header
// that the version needs for keep_alive, and the blank line. version is 10 or 11.
void WriteResponseHead(std::string& out, unsigned version, const Response& response, uint64_t content_length,
                       bool keep_alive);

}  // namespace velko::http
