#pragma once
// Serving one file by RFC 9110: byte ranges, conditional requests, HEAD.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace velko::http {

// Replies with the file at path: 200, or 206 for ranges (multipart/byteranges for several),
// 416, 304 (If-Modified-Since), 412 (If-Unmodified-Since), with Last-Modified,
// Accept-Ranges and a streamed body. Keeps a Content-Type the caller already set.
// A file that cannot be served gets a plain-text 404, 403 or 500 without
// Cache-Control, Content-Encoding, Etag or Last-Modified.
void ServeFile(const Request& request, Response& response, const std::string& path);

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The satisfiable ranges of a "Range" header against a file of size bytes;
// nullopt when the header is malformed; an empty list when no range overlaps the file.
std::optional<std::vector<ByteRange>> ParseRange(std::string_view header, uint64_t size);

}  // namespace velko::http
