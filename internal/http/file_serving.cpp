/*
 * Serves one regular file as an HTTP response. It opens and stats the path, sets Last-Modified,
 * and judges conditional headers against the modification time in whole seconds. It then describes
 * the body as the whole file, one range, or several ranges as multipart/byteranges. The response
 * takes over the open descriptor and the piece list, and no file bytes are read here. ParseRange
 * turns a Range header into ranges clipped to the file size.
 */
#include "http/file_serving.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>

#include "http/http_date.h"

namespace velko::http {

namespace {

// Strips only spaces and tabs.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The whole text must be decimal digits; a sign, trailing junk or overflow yields nullopt.
std::optional<uint64_t> ParseNumber(std::string_view text) {
  uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Drops the caching, encoding and validator headers a caller may have set, so the error text is
// not labelled as the file.
void ServeError(Response& response, int status, std::string text) {
  for (auto name : {"Cache-Control", "Content-Encoding", "Etag", "Last-Modified"}) response.headers.Erase(name);
  WriteText(response, status, std::move(text));
}

// ENOENT and ENOTDIR become 404, EACCES and EPERM become 403, and any other error becomes 500.
void ServeOpenError(Response& response, int error) {
  if (error == ENOENT || error == ENOTDIR) return ServeError(response, 404, "404 page not found\n");
  if (error == EACCES || error == EPERM) return ServeError(response, 403, "403 Forbidden\n");
  ServeError(response, 500, "500 Internal Server Error\n");
}

// kNotModified becomes 304, kFailed becomes 412.
enum class Precondition { kPass, kNotModified, kFailed };

// RFC 9110 section 13.2.2, for a resource that has a modification time and no entity tag.
Precondition CheckPreconditions(const Request& request, std::time_t mtime) {
  bool get_or_head = request.method == "GET" || request.method == "HEAD";
  // With no entity tag, If-Match passes only for "*". If-Unmodified-Since is read only without
  // If-Match, and an unparsable date is ignored.
  if (request.headers.Has("If-Match")) {
    if (Trim(request.headers.Get("If-Match")) != "*") return Precondition::kFailed;
  } else if (request.headers.Has("If-Unmodified-Since")) {
    auto since = ParseHttpDate(Trim(request.headers.Get("If-Unmodified-Since")));
    if (since && mtime > *since) return Precondition::kFailed;
  }
  if (request.headers.Has("If-None-Match")) {
    // "*" matches any existing file: 304 for GET or HEAD, 412 otherwise. Any other value passes
    // and skips If-Modified-Since.
    if (Trim(request.headers.Get("If-None-Match")) == "*") {
      return get_or_head ? Precondition::kNotModified : Precondition::kFailed;
    }
  } else if (get_or_head && request.headers.Has("If-Modified-Since")) {
    auto since = ParseHttpDate(Trim(request.headers.Get("If-Modified-Since")));
    // A file modified at second 1000 against a header date of 1000 yields 304; at second 1001 it
    // passes.
    if (since && mtime <= *since) return Precondition::kNotModified;
  }
  return Precondition::kPass;
}

// If-Range names this version only by its date, since there is no entity tag.
bool RangeApplies(const Request& request, std::time_t mtime) {
  if (!request.headers.Has("If-Range")) return true;
  auto date = ParseHttpDate(Trim(request.headers.Get("If-Range")));
  // Only an exact date match keeps the Range; otherwise the whole file is sent.
  return date && *date == mtime;
}

// 15 random bytes become 30 hex characters; if RAND_bytes fails, the caller answers 500.
std::optional<std::string> RandomBoundary() {
  unsigned char bytes[15];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

// Start 10, length 5 and size 100 give "bytes 10-14/100".
std::string RangeText(const ByteRange& range, uint64_t size) {
  return "bytes " + std::to_string(range.start) + "-" + std::to_string(range.start + range.length - 1) + "/" +
         std::to_string(size);
}

}  // namespace

// Returns nullopt on a syntax error and an empty vector when no range overlaps the file. Empty
// entries between commas are skipped.
std::optional<std::vector<ByteRange>> ParseRange(std::string_view header, uint64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  header.remove_prefix(kPrefix.size());
  std::vector<ByteRange> ranges;
  while (true) {
    auto comma = header.find(',');
    auto range_text = Trim(header.substr(0, comma));
    if (!range_text.empty()) {
      auto dash = range_text.find('-');
      if (dash == std::string_view::npos) return std::nullopt;
      auto first = Trim(range_text.substr(0, dash)), last = Trim(range_text.substr(dash + 1));
      if (first.empty()) {  // suffix: the final bytes
        auto count = ParseNumber(last);
        if (!count) return std::nullopt;
        // On a 300-byte file, "-500" gives {0, 300}; "-0", or any suffix on an empty file, adds
        // nothing.
        if (*count > 0 && size > 0) {
          auto n = std::min(*count, size);
          ranges.push_back({size - n, n});
        }
      } else {
        auto start = ParseNumber(first);
        if (!start) return std::nullopt;
        uint64_t end = size == 0 ? 0 : size - 1;
        if (!last.empty()) {
          auto parsed = ParseNumber(last);
          // A last byte before the first, as in "5-3", is a syntax error, not an empty range.
          if (!parsed || *parsed < *start) return std::nullopt;
          end = std::min(*parsed, end);
        }
        // On a 300-byte file, "100-999" is clipped to {100, 200}, and a start at or past 300 adds
        // nothing.
        if (*start < size) ranges.push_back({*start, end - *start + 1});
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return ranges;
}

void ServeFile(const Request& request, Response& response, const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return ServeOpenError(response, errno);
  struct stat info {};
  // fstat on the descriptor checks the file actually opened, not whatever the path names later.
  if (::fstat(file.get(), &info) != 0) return ServeOpenError(response, errno);
  // Only regular files are served; a directory is never listed.
  if (!S_ISREG(info.st_mode)) return ServeError(response, 404, "404 page not found\n");

  uint64_t size = static_cast<uint64_t>(info.st_size);
  std::time_t mtime = info.st_mtim.tv_sec;
  response.headers.Set("Last-Modified", FormatHttpDate(mtime));
  switch (CheckPreconditions(request, mtime)) {
    case Precondition::kNotModified:
      // A 304 carries no body, so the content headers go.
      response.headers.Erase("Content-Type");
      response.headers.Erase("Content-Encoding");
      response.status = 304;
      return;
    case Precondition::kFailed:
      response.status = 412;
      return;
    case Precondition::kPass:
      break;
  }
  // The default type applies only when the caller set none.
  if (!response.headers.Has("Content-Type")) response.headers.Set("Content-Type", "application/octet-stream");
  response.headers.Set("Accept-Ranges", "bytes");

  FileBody body{std::move(file), size, mtime, {}};
  std::string range_header = request.headers.Get("Range");
  std::vector<ByteRange> ranges;
  // A Range whose If-Range date does not match is ignored, and the whole file is sent with 200.
  if (!range_header.empty() && RangeApplies(request, mtime)) {
    auto parsed = ParseRange(range_header, size);
    if (!parsed) return WriteText(response, 416, "invalid range: failed to parse\n");
    if (parsed->empty()) {
      response.headers.Set("Content-Range", "bytes */" + std::to_string(size));
      return WriteText(response, 416, "invalid range: failed to overlap\n");
    }
    uint64_t total = 0;
    for (const auto& range : *parsed) total += range.length;
    // Overlapping ranges that add up to more than the file would multiply the work; send it whole.
    if (total <= size) ranges = std::move(*parsed);
  }

  // No usable range: one piece covers the whole file.
  if (ranges.empty()) {
    response.status = 200;
    body.pieces.push_back({"", 0, size});
  } else if (ranges.size() == 1) {
    response.status = 206;
    response.headers.Set("Content-Range", RangeText(ranges[0], size));
    body.pieces.push_back({"", ranges[0].start, ranges[0].length});
  } else {
    // Each part head starts with the boundary, preceded by CRLF except the first. The closing
    // delimiter is a final piece with an empty range, and the parts keep the content type set
    // before it is replaced.
    auto random = RandomBoundary();
    if (!random) return ServeError(response, 500, "500 Internal Server Error\n");
    const std::string& boundary = *random;
    response.status = 206;
    std::string part_type = response.headers.Get("Content-Type");
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      std::string head = (i == 0 ? "--" : "\r\n--") + boundary + "\r\nContent-Range: " + RangeText(ranges[i], size) +
                         "\r\nContent-Type: " + part_type + "\r\n\r\n";
      body.pieces.push_back({std::move(head), ranges[i].start, ranges[i].length});
    }
    body.pieces.push_back({"\r\n--" + boundary + "--\r\n", 0, 0});
    response.headers.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  // Any text body is cleared so only the file body is sent.
  response.body.clear();
  response.file = std::move(body);
}

}  // namespace velko::http
