// Device enrollment and token authentication through the running server.
#include "e2e.h"

namespace velko::test {
namespace {

// A 64-character id made only of 'a'. The refusal cases below turn away 62 or 66 characters and
// the letter 'g', so this id sits at the one length and character set that enrollment accepts.
const std::string kDevice(64, 'a');

// The JSON is built by plain concatenation without escaping, so arguments must not contain quotes
// or backslashes. The refusal cases rely on this to hand the server exact byte strings.
std::string ActivationBody(const std::string& id, const std::string& hostname, const std::string& os,
                           const std::string& arch, const std::string& version) {
  return "{\"device_id\":\"" + id + "\",\"hostname\":\"" + hostname + "\",\"os\":\"" + os + "\",\"arch\":\"" + arch +
         "\",\"version\":\"" + version + "\"}";
}

TEST_F(Serving, EnrollmentIssuesATokenAndStoresOnlyItsDigest) {
  Start();
  std::string token = Enroll(kDevice, "laptop-1");
  // A token is the device id, a dot, then the secret. Here that is 64 + 1 + 64 = 129 characters,
  // so the secret starts at offset 65.
  ASSERT_EQ(token.size(), 129u);
  ASSERT_EQ(token.substr(0, 65), kDevice + ".");
  std::string secret = token.substr(65);
  auto state = ReadFileText(file("state.json"));
  // state.json is pretty-printed with ": " after keys, and that spacing is part of the searched
  // text. The registry must hold the hash of the secret, and the next check confirms the secret
  // itself never appears.
  EXPECT_NE(state.find("\"token_hash\": \"" + secure::Hash(secret) + "\""), std::string::npos) << state;
  EXPECT_EQ(state.find(secret), std::string::npos);
  EXPECT_NE(state.find("\"hostname\": \"laptop-1\""), std::string::npos);
  // 404 here means the credential passed and only the content is missing. A refused credential
  // answers 403 instead, which is what tells the two outcomes apart below.
  EXPECT_EQ(Get("/v1/definitions", token).status, 404) << "authenticated, nothing published";

  // Enrolling the same id again issues a fresh secret and invalidates the first one. The old token
  // then gets 403 while the new one reaches the 404 stage.
  std::string second = Enroll(kDevice, "laptop-1");
  EXPECT_NE(second, token);
  EXPECT_EQ(Get("/v1/definitions", token).status, 403);
  EXPECT_EQ(Get("/v1/definitions", second).status, 404);
}

// Each field is probed just past its bound. A hostname of 257 characters is refused, yet 256 is
// accepted further down. Case-sensitive os and arch values are refused, as is a 65-character
// version. Unknown keys, an empty body, trailing data and a non-object are all refused as invalid
// JSON.
TEST_F(Serving, EnrollmentRefusesInvalidIdentitiesAndBodies) {
  Start();
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {ActivationBody(std::string(62, 'a'), "h", "linux", "amd64", ""), 403, "invalid device"},
      {ActivationBody(std::string(66, 'a'), "h", "linux", "amd64", ""), 403, "invalid device"},
      {ActivationBody(std::string(64, 'g'), "h", "linux", "amd64", ""), 403, "invalid device"},
      {ActivationBody(kDevice, "", "linux", "amd64", ""), 403, "invalid device"},
      {ActivationBody(kDevice, std::string(257, 'h'), "linux", "amd64", ""), 403, "invalid device"},
      {ActivationBody(kDevice, "h", "Linux", "amd64", ""), 403, "invalid device"},
      {ActivationBody(kDevice, "h", "linux", "x86_64", ""), 403, "invalid device"},
      {ActivationBody(kDevice, "h", "linux", "amd64", std::string(65, 'v')), 403, "invalid device"},
      {"{\"device_id\":\"" + kDevice + "\",\"extra\":1}", 400, "invalid JSON"},
      {"", 400, "invalid JSON"},
      {ActivationBody(kDevice, "h", "linux", "amd64", "") + " {}", 400, "invalid JSON"},
      {"[1]", 400, "invalid JSON"},
  };
  for (const auto& c : cases) {
    auto reply = Post("/v1/activate", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, "{\"error\":\"" + c.error + "\"}\n") << c.body;
  }
  // The exact text of an empty registry proves that none of the refused bodies wrote anything.
  EXPECT_EQ(ReadFileText(file("state.json")), "{\n  \"devices\": {},\n  \"events\": []\n}\n");

  // Upper-case identifiers are kept byte for byte; tokens must carry the same text.
  std::string upper(64, 'A');
  auto reply = Post("/v1/activate", ActivationBody(upper, std::string(256, 'h'), "darwin", "arm64", "") );
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The token begins at byte 10 of the reply body and is 129 characters long.
  std::string token = reply.body.substr(10, 129);
  EXPECT_EQ(Get("/v1/release", token).status, 404);
  // Only the first 64 characters are swapped for lower case. A 403 shows that the stored id is
  // compared byte for byte, not case-folded.
  std::string lowered = std::string(64, 'a') + token.substr(64);
  EXPECT_EQ(Get("/v1/release", lowered).status, 403);
}

TEST_F(Serving, AuthenticationRefusesMalformedCredentials) {
  Start();
  std::string token = Enroll(kDevice);
  std::string secret = token.substr(65);
  // The headers are, in order: a lower-case scheme, no space, two spaces, no dot, a secret one
  // character short, one too long, a double dot, and a valid secret under another id.
  for (auto header : std::vector<std::string>{
           "bearer " + token, "Bearer" + token, "Bearer  " + token, "Bearer " + kDevice + secret,
           "Bearer " + kDevice + "." + secret.substr(1), "Bearer " + kDevice + "." + secret + "0",
           "Bearer " + kDevice + ".." + secret.substr(1), "Bearer " + std::string(64, 'b') + "." + secret}) {
    auto reply = Curl({"-H", "Authorization: " + header, url("/v1/definitions")});
    EXPECT_EQ(reply.status, 403) << header;
    EXPECT_EQ(reply.body, "{\"error\":\"invalid device credential\"}\n");
  }
}

// Invalid bodies still count toward the limit. The first 120 attempts get 400 and the 121st gets
// 429, and a valid enrollment afterwards is refused too.
TEST_F(Serving, The121stActivationInAWindowIsLimited) {
  Start();
  std::vector<std::string> args = {"-s", "-o", "/dev/null", "-w", "%{http_code}\\n"};
  for (int i = 0; i < 121; ++i) {
    // Each --next starts a fresh option set, so every one of the 121 URLs carries its own -w and
    // body.
    if (i > 0) args.push_back("--next");
    for (auto a : {"-s", "-o", "/dev/null", "-w", "%{http_code}\\n", "--data-binary", "not json"}) args.push_back(a);
    args.push_back(url("/v1/activate"));
  }
  args.insert(args.begin(), "curl");
  auto result = RunProcess(args);
  ASSERT_EQ(result.status, 0) << result.err;
  std::string expected;
  for (int i = 0; i < 120; ++i) expected += "400\n";
  EXPECT_EQ(result.out, expected + "429\n");
  auto limited = Post("/v1/activate", ActivationBody(kDevice, "h", "linux", "amd64", ""));
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body, "{\"error\":\"activation rate limit\"}\n");
}

TEST_F(Serving, CapacityCountsEveryRegisteredDevice) {
  // A state with 10000 devices, the last of them revoked.
  std::string state = "{\"devices\":{";
  for (int i = 0; i < 10000; ++i) {
    char id[65];
    // "%064d" zero-pads the index to 64 digits. For example, 1 becomes 63 zeros followed by "1",
    // which equals std::string(60, '0') + "0001" below.
    snprintf(id, sizeof id, "%064d", i);
    if (i) state += ",";
    state += std::string("\"") + id + "\":{\"id\":\"" + id +
             "\",\"hostname\":\"h\",\"os\":\"linux\",\"arch\":\"amd64\",\"version\":\"\",\"last_seen\":"
             "\"2026-01-01T00:00:00Z\",\"revoked\":" + (i == 9999 ? "true" : "false") + "}";
  }
  WriteFileText(file("state.json"), state + "},\"events\":[]}");

  Start();
  // All 10000 devices count toward capacity, including the revoked one. A new id is refused, while
  // device 0001, already registered, can still re-enroll.
  auto refused = Post("/v1/activate", ActivationBody(std::string(64, 'f'), "h", "linux", "amd64", ""));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "{\"error\":\"server device capacity reached\"}\n");
  EXPECT_EQ(Enroll(std::string(60, '0') + "0001").size(), 129u);
  auto revoked = Post("/v1/activate", ActivationBody(std::string(60, '0') + "9999", "h", "linux", "amd64", ""));
  EXPECT_EQ(revoked.status, 403);
  EXPECT_EQ(revoked.body, "{\"error\":\"device is revoked\"}\n");
}

TEST_F(Serving, PersistenceFailureRefusesEnrollmentAndKeepsTheRegistry) {
  Start();
  std::string token = Enroll(kDevice);
  auto before = ReadFileText(file("state.json"));
  {
    // Both a re-enrollment and a new device are refused for as long as this scope keeps the
    // directory read-only.
    ReadOnlyDirectory frozen(data);
    auto refused = Post("/v1/activate", ActivationBody(kDevice, "h2", "linux", "amd64", ""));
    EXPECT_EQ(refused.status, 403);
    EXPECT_NE(refused.body.find("Read-only file system"), std::string::npos) << refused.body;
    auto other = Post("/v1/activate", ActivationBody(std::string(64, 'c'), "h", "linux", "amd64", ""));
    EXPECT_EQ(other.status, 403);
  }
  EXPECT_EQ(ReadFileText(file("state.json")), before);
  // The old token still works: the in-memory registry did not change either.
  EXPECT_EQ(Get("/v1/definitions", token).status, 404);
  // The admin status reflects memory, so the absence of "h2" and of the 'c' device shows that the
  // refused changes were not applied there either.
  auto status = Get("/v1/admin/status", adminToken());
  EXPECT_EQ(status.body.find("\"hostname\":\"h2\""), std::string::npos);
  EXPECT_EQ(status.body.find(std::string(64, 'c')), std::string::npos);
}

}  // namespace
}  // namespace velko::test
