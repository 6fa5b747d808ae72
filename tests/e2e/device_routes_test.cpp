// Publications, artifacts and event upload through the running server.
#include <filesystem>

#include "e2e.h"

namespace velko::test {
namespace {

// Drives the running server over HTTP to check how signed publications, release artifacts and
// event uploads are served. Each test starts the server, enrolls a device and sends requests with
// and without its token. The tests check status codes, exact error bodies and headers, and for
// events the contents of state.json afterwards. kDevice is a 64-character device identifier used
// for every enrollment here.
const std::string kDevice(64, 'd');

// The body carries device_id "forged" so the tests can show the stored event gets its device from
// the token instead; extra goes before the closing brace, so it can repeat a key already present,
// such as level.
std::string EventJSON(const std::string& path, const std::string& extra = "") {
  return "{\"program\":\"scanner\",\"level\":\"high\",\"time\":\"2026-12-01T10:00:00+01:00\",\"device_id\":\"forged\","
         "\"type\":\"detection\",\"path\":\"" + path + "\"" + extra + "}";
}

// Paths are the prefix followed by the index, so Batch(2, "/b3-") carries /b3-0 and /b3-1.
std::string Batch(int count, const std::string& prefix = "/p") {
  std::string batch = "[";
  for (int i = 0; i < count; ++i) batch += (i ? "," : "") + EventJSON(prefix + std::to_string(i));
  return batch + "]";
}

// The reply must equal the stored envelope re-encoded by EncodeReply, not the raw file bytes.
TEST_F(Serving, PublicationsAreServedAsStoredEnvelopes) {
  ASSERT_EQ(Velko({"seed", "-data", data}).status, 0);
  Start();
  EXPECT_EQ(Get("/v1/definitions").status, 403);
  std::string token = Enroll(kDevice);
  auto reply = Get("/v1/definitions", token);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  secure::Envelope stored;
  ASSERT_TRUE(secure::ReadJSON(file("definitions.json"), stored));
  EXPECT_EQ(reply.body, secure::EncodeReply(stored).value());

  auto none = Get("/v1/release", token);
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "{\"error\":\"no publication\"}\n");
  // A file that is not JSON and an envelope with unusable payload and signature both get the same
  // reply as a missing publication.
  for (auto damaged : {"not json", "{\"payload\":\"***\",\"signature\":\"\"}"}) {
    WriteFileText(file("release.json"), damaged);
    EXPECT_EQ(Get("/v1/release", token).body, "{\"error\":\"no publication\"}\n") << damaged;
  }
}

// All six binaries have the same content, so the store holds them under one digest, which is the
// name the tests request.
TEST_F(Serving, ArtifactsAreServedWithRangesAfterAuthentication) {
  std::filesystem::create_directory(temp / "dist");
  std::string content;
  // The content is "0,1,...,4999,", which is 23890 bytes: 20 for 0-9, 270 for 10-99, 3600 for
  // 100-999 and 20000 for 1000-4999.
  for (int i = 0; i < 5000; ++i) content += std::to_string(i) + ",";
  for (auto name : {"velko-linux-amd64", "velko-linux-arm64", "velko-windows-amd64.exe", "velko-windows-arm64.exe",
                    "velko-darwin-amd64", "velko-darwin-arm64"}) {
    WriteFileText(temp / "dist/" + name, content);
  }
  ASSERT_EQ(Velko({"publish-release", "-data", data, "-dist", temp / "dist"}).status, 0);
  std::string digest = secure::Hash(content);
  Start();
  std::string token = Enroll(kDevice);

  // Without a token even a malformed name gets 403, so authentication comes before the name check.
  auto anonymous = Get("/v1/artifacts/not-hex-at-all");
  EXPECT_EQ(anonymous.status, 403);
  // Names of 63 or 65 characters, or with a non-hex character, are rejected as invalid before any
  // lookup.
  for (auto bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
    auto reply = Get("/v1/artifacts/" + bad, token);
    EXPECT_EQ(reply.status, 400) << bad;
    EXPECT_EQ(reply.body, "{\"error\":\"invalid artifact\"}\n");
  }
  // An uppercase digest passes the format check but is not found, and it gets the generic
  // plain-text 404 page rather than a JSON error.
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto missing = Get("/v1/artifacts/" + upper, token);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(missing.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(missing.header("cache-control"), "");
  EXPECT_EQ(missing.header("x-content-type-options"), "nosniff");

  auto whole = Get("/v1/artifacts/" + digest, token);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, content);
  EXPECT_EQ(whole.header("content-type"), "application/octet-stream");
  EXPECT_EQ(whole.header("cache-control"), "no-store");
  EXPECT_EQ(whole.header("accept-ranges"), "bytes");
  EXPECT_EQ(whole.header("content-length"), std::to_string(content.size()));
  EXPECT_FALSE(whole.header("last-modified").empty());

  std::string auth = "Authorization: Bearer " + token;
  // With the 23890-byte content, range 0-9 returns the first ten bytes and Content-Range "bytes
  // 0-9/23890".
  auto first = Curl({"-H", auth, "-r", "0-9", url("/v1/artifacts/" + digest)});
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body, content.substr(0, 10));
  EXPECT_EQ(first.header("content-range"), "bytes 0-9/" + std::to_string(content.size()));
  auto several = Curl({"-H", auth, "-r", "0-1,5-6", url("/v1/artifacts/" + digest)});
  EXPECT_EQ(several.status, 206);
  EXPECT_TRUE(several.header("content-type").starts_with("multipart/byteranges; boundary="));
  // The range starts at 999999, well past the 23890-byte end, so it cannot be satisfied.
  auto unsatisfiable = Curl({"-H", auth, "-r", "999999-", url("/v1/artifacts/" + digest)});
  EXPECT_EQ(unsatisfiable.status, 416);
  // The artifact's own Last-Modified gives 304, and an If-Unmodified-Since date from 2001, before
  // the file existed, gives 412.
  auto unchanged = Curl({"-H", auth, "-H", "If-Modified-Since: " + whole.header("last-modified"),
                         url("/v1/artifacts/" + digest)});
  EXPECT_EQ(unchanged.status, 304);
  auto precondition = Curl({"-H", auth, "-H", "If-Unmodified-Since: Mon, 01 Jan 2001 00:00:00 GMT",
                            url("/v1/artifacts/" + digest)});
  EXPECT_EQ(precondition.status, 412);
}

TEST_F(Serving, EventBatchesAreCheckedStampedAndTrimmed) {
  Start();
  std::string token = Enroll(kDevice);
  EXPECT_EQ(Post("/v1/events", Batch(101), token).body, "{\"error\":\"invalid batch (max 100)\"}\n");
  // The same 400 comes back without a token, so the batch is read before the token is checked.
  EXPECT_EQ(Post("/v1/events", Batch(101)).status, 400) << "the batch is read before authentication";
  // An object instead of an array, an unknown field, a second value after the array and an
  // unparseable time all get the same error.
  for (auto bad : {"{}", "[{\"unknown\":1}]", "[] []", "[{\"time\":\"yesterday\"}]"}) {
    EXPECT_EQ(Post("/v1/events", bad, token).body, "{\"error\":\"invalid batch (max 100)\"}\n") << bad;
  }
  EXPECT_EQ(Post("/v1/events", "[]").status, 403);
  // With a token, "null" counts as an empty batch and is accepted with a count of 0.
  EXPECT_EQ(Post("/v1/events", "null", token).body, "{\"accepted\":0}\n");

  // Only the third event is too long (a 4097-character path), yet the whole batch is refused, as
  // the check of state.json below shows.
  std::string too_large = "[" + EventJSON("/a") + "," + EventJSON("/b") + "," + EventJSON(std::string(4097, 'p')) + "]";
  EXPECT_EQ(Post("/v1/events", too_large, token).body, "{\"error\":\"event too large\"}\n");
  // The second level is 16 characters but 17 bytes, because é takes two bytes in UTF-8.
  std::string two_byte_level = "[" + EventJSON("/x", ",\"level\":\"" + std::string(16, 'l') + "\"") + "," +
                               EventJSON("/y", ",\"level\":\"\xc3\xa9" + std::string(15, 'l') + "\"") + "]";
  EXPECT_EQ(Post("/v1/events", two_byte_level, token).body, "{\"error\":\"event too large\"}\n");
  EXPECT_NE(ReadFileText(file("state.json")).find("\"events\": []"), std::string::npos) << "nothing was stored";

  // A 4096-character path is accepted; then 1 + 10 x 100 = 1001 events are stored in turn, so the
  // oldest, the long one, is trimmed.
  EXPECT_EQ(Post("/v1/events", "[" + EventJSON(std::string(4096, 'p')) + "]", token).body, "{\"accepted\":1}\n");
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(Post("/v1/events", Batch(100, "/b" + std::to_string(i) + "-"), token).body, "{\"accepted\":100}\n");
  }
  auto state = ReadFileText(file("state.json"));
  // Neither the forged device_id nor the long path remains; the stored events carry the enrolled
  // device and the client's time as sent.
  EXPECT_EQ(state.find("forged"), std::string::npos);
  EXPECT_EQ(state.find(std::string(4096, 'p')), std::string::npos) << "the oldest event was trimmed";
  EXPECT_NE(state.find("\"/b0-0\""), std::string::npos);
  EXPECT_NE(state.find("\"/b9-99\""), std::string::npos);
  EXPECT_NE(state.find("\"time\": \"2026-12-01T10:00:00+01:00\""), std::string::npos);
  EXPECT_NE(state.find("\"device_id\": \"" + kDevice + "\""), std::string::npos);
  EXPECT_LT(state.find("\"/b0-0\""), state.find("\"/b9-99\""));
}

}  // namespace
}  // namespace velko::test
