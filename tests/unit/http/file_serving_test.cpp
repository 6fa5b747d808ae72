/*
 * Tests ServeFile, which answers a request for a file path by filling in a Response with a status,
 * headers, and either a text body or a file reader. Each test writes a 20-byte file with a fixed
 * modification time, so Last-Modified and the conditional headers can be compared with dates
 * derived from that time. Serve presets Content-Type and Cache-Control as a caller would, which
 * lets the tests see which headers ServeFile keeps or removes. Body drains file-backed responses
 * in small reads. ParseRange and the HTTP date helpers are also checked on their own.
 */
#include "http/file_serving.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "http/http_date.h"
#include "tests/support/support.h"

namespace velko::http {
namespace {

// A whole number of seconds, set with zero nanoseconds below, so it round-trips through HTTP
// dates, which carry no fractions.
constexpr std::time_t kModified = 1700000000;

class FileServing : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "artifact";
    velko::test::WriteFileText(path_, content_);
    struct timespec times[2] = {{kModified, 0}, {kModified, 0}};
    // Sets both the access and the modification time; only the latter matters to the conditional
    // headers.
    ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  }

  // Headers are passed as ordered pairs so a case can give several. A non-empty path replaces the
  // fixture file.
  Response Serve(const std::string& method, std::vector<std::pair<std::string, std::string>> headers,
                 const std::string& path = "") {
    Request request;
    request.method = method;
    for (auto& [name, value] : headers) request.headers.Add(name, value);
    Response response;
    response.headers.Set("Content-Type", "application/octet-stream");
    response.headers.Set("Cache-Control", "no-store");
    ServeFile(request, response, path.empty() ? path_ : path);
    return response;
  }

  // A response without a file carries its text in body. Reads of 7 bytes divide neither 20 nor the
  // multipart part lengths, so reads cross the boundaries between pieces.
  static std::string Body(Response& response) {
    if (!response.file) return response.body;
    FileBodyReader reader(std::move(*response.file));
    std::string all;
    while (!reader.Done()) {
      auto chunk = reader.Read(7);  // small chunks cross piece boundaries
      EXPECT_TRUE(chunk.has_value());
      if (!chunk) break;
      all += *chunk;
    }
    return all;
  }

  velko::test::TempDir dir_;
  std::string path_;
  // With 20 bytes, "bytes=15-99" clamps to 15-19 and the suffix "-3" covers 17-19.
  std::string content_ = "0123456789abcdefghij";  // 20 bytes
};

TEST_F(FileServing, StatusHeadersAndBytes) {
  const std::string modified = FormatHttpDate(kModified);
  const std::string earlier = FormatHttpDate(kModified - 60);
  struct Case {
    std::string name, method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
    std::string content_range;
  };
  const Case cases[] = {
      {"whole", "GET", {}, 200, content_, ""},
      {"head keeps length", "HEAD", {}, 200, content_, ""},
      {"first ten", "GET", {{"Range", "bytes=0-9"}}, 206, "0123456789", "bytes 0-9/20"},
      {"suffix", "GET", {{"Range", "bytes=-3"}}, 206, "hij", "bytes 17-19/20"},
      {"open end clamped", "GET", {{"Range", "bytes=15-99"}}, 206, "fghij", "bytes 15-19/20"},
      {"unsatisfiable", "GET", {{"Range", "bytes=20-"}}, 416, "", "bytes */20"},
      {"malformed", "GET", {{"Range", "bytes=5-1"}}, 416, "", ""},
      {"overlaps add past size", "GET", {{"Range", "bytes=0-15,0-15"}}, 200, content_, ""},
      {"not modified", "GET", {{"If-Modified-Since", modified}}, 304, "", ""},
      {"modified since", "GET", {{"If-Modified-Since", earlier}}, 200, content_, ""},
      {"unmodified since fails", "GET", {{"If-Unmodified-Since", earlier}}, 412, "", ""},
      {"unmodified since passes", "GET", {{"If-Unmodified-Since", modified}, {"Range", "bytes=1-2"}}, 206, "12",
       "bytes 1-2/20"},
      {"if-range matches", "GET", {{"If-Range", modified}, {"Range", "bytes=1-2"}}, 206, "12", "bytes 1-2/20"},
      {"if-range stale", "GET", {{"If-Range", earlier}, {"Range", "bytes=1-2"}}, 200, content_, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response response = Serve(c.method, c.headers);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.headers.Get("Content-Range"), c.content_range);
    // Headers are checked only on success; the headers of error responses are covered by
    // FilesThatCannotBeServed.
    if (c.status == 200 || c.status == 206) {
      EXPECT_EQ(Body(response), c.body);
      EXPECT_EQ(response.headers.Get("Accept-Ranges"), "bytes");
      EXPECT_EQ(response.headers.Get("Last-Modified"), modified);
      EXPECT_EQ(response.headers.Get("Content-Type"), "application/octet-stream");
    }
    if (c.status == 304) {
      EXPECT_FALSE(response.file.has_value());
    }
  }
}

TEST_F(FileServing, SeveralRangesMakeAMultipartBody) {
  // A space after the comma is allowed. The multipart boundary is read back from Content-Type, and
  // each part repeats the preset Content-Type.
  Response response = Serve("GET", {{"Range", "bytes=0-1, 18-"}});
  ASSERT_EQ(response.status, 206);
  std::string type = response.headers.Get("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
  std::string boundary = type.substr(prefix.size());
  uint64_t announced = response.file->ContentLength();
  std::string body = Body(response);
  // The length announced before reading must equal the bytes actually produced.
  EXPECT_EQ(body.size(), announced);
  EXPECT_EQ(body, "--" + boundary + "\r\nContent-Range: bytes 0-1/20\r\nContent-Type: application/octet-stream\r\n\r\n01" +
                      "\r\n--" + boundary + "\r\nContent-Range: bytes 18-19/20\r\nContent-Type: application/octet-stream\r\n\r\nij" +
                      "\r\n--" + boundary + "--\r\n");
}

// Failures answer with a plain-text body and no file reader, and drop the preset Cache-Control. A
// path below a regular file and a directory both give 404, while a symlink to itself gives 500.
TEST_F(FileServing, FilesThatCannotBeServed) {
  ASSERT_EQ(symlink("loop", (dir_ / "loop").c_str()), 0);
  ASSERT_EQ(mkdir((dir_ / "dir").c_str(), 0700), 0);
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  std::vector<Case> cases = {
      {dir_ / "absent", 404, "404 page not found\n"},
      {path_ + "/below-a-file", 404, "404 page not found\n"},
      {dir_ / "dir", 404, "404 page not found\n"},
      {dir_ / "loop", 500, "500 Internal Server Error\n"},
  };
  std::string unreadable = dir_ / "unreadable";
  velko::test::WriteFileText(unreadable, "secret");
  chmod(unreadable.c_str(), 0);
  // This row is added only when not running as root.
  if (geteuid() != 0) cases.push_back({unreadable, 403, "403 Forbidden\n"});  // root reads anything
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Response fresh = Serve("GET", {}, c.path);
    EXPECT_EQ(fresh.status, c.status);
    EXPECT_EQ(fresh.body, c.body);
    EXPECT_FALSE(fresh.file.has_value());
    EXPECT_EQ(fresh.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(fresh.headers.Has("Cache-Control"));
    EXPECT_FALSE(fresh.headers.Has("Last-Modified"));
  }
}

// ByteRange holds a start and a length, so "0-0" is {0, 1}. A suffix longer than the file covers
// all of it. A start at or past the size, "-0", and any range on an empty file give an empty list,
// while syntax errors give no value at all. Spaces and empty items between commas are skipped.
TEST(ParseRange, Forms) {
  using Ranges = std::vector<ByteRange>;
  EXPECT_EQ(ParseRange("bytes=0-0", 10), (Ranges{{0, 1}}));
  EXPECT_EQ(ParseRange("bytes= 2-3 ,, -2", 10), (Ranges{{2, 2}, {8, 2}}));
  EXPECT_EQ(ParseRange("bytes=-20", 10), (Ranges{{0, 10}}));
  EXPECT_EQ(ParseRange("bytes=10-", 10), Ranges{});
  EXPECT_EQ(ParseRange("bytes=-0", 10), Ranges{});
  EXPECT_EQ(ParseRange("bytes=0-", 0), Ranges{});
  for (auto bad : {"items=0-1", "bytes=1", "bytes=a-2", "bytes=3-2", "bytes=-", "bytes=1-2x"}) {
    EXPECT_FALSE(ParseRange(bad, 10).has_value()) << bad;
  }
}

TEST(HttpDate, ReadsAllThreeForms) {
  // All three accepted date forms must read to the same time, and FormatHttpDate writes the first
  // form.
  for (auto text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    EXPECT_EQ(ParseHttpDate(text), std::optional<std::time_t>(784111777)) << text;
  }
  EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_FALSE(ParseHttpDate("yesterday").has_value());
}

}  // namespace
}  // namespace velko::http
