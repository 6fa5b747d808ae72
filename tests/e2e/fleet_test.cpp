// A day of a fleet, end to end over TLS and HTTP/2, with independent checks of
// every signature by the openssl command-line tool.
#include <filesystem>

#include "e2e.h"

namespace velko::test {
namespace {

// The self-signed P-256 certificate carries an IP subjectAltName for 127.0.0.1. That lets curl
// --cacert accept the https URL on the loopback address.
class Fleet : public Serving {
 protected:
  void SetUp() override {
    Serving::SetUp();
    auto made = RunProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-nodes", "-keyout", temp / "key.pem", "-out", temp / "cert.pem", "-days", "1", "-subj",
                            "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_EQ(made.status, 0) << made.err;
  }

  // The token header and the TLS options are placed ahead of the caller's arguments. The
  // expectation then checks that curl really negotiated HTTP/2 rather than falling back.
  HttpReply Request(const std::string& token, std::vector<std::string> args) {
    if (!token.empty()) args.insert(args.begin(), {"-H", "Authorization: Bearer " + token});
    args.insert(args.begin(), {"--http2", "--cacert", temp / "cert.pem"});
    auto reply = Curl(args);
    EXPECT_EQ(reply.protocol, "HTTP/2");
    return reply;
  }
  std::string https(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }

  // Verifies an envelope reply with openssl under a pinned key of trust.json; returns the payload.
  std::string VerifyWithOpenssl(const std::string& reply_body, const std::string& kind, const std::string& pinned) {
    // The signed bytes are rebuilt as "velko/v1/", the kind, a NUL byte, then the payload. A
    // passing openssl check therefore shows the server signs exactly this layout with the pinned
    // key.
    secure::Envelope envelope;
    EXPECT_TRUE(secure::DecodeLenient(reply_body, envelope));
    std::string message = "velko/v1/" + kind + std::string(1, '\0') + envelope.Payload.value_or("");
    WriteFileText(temp / "message", message);
    WriteFileText(temp / "signature", envelope.Signature.value_or(""));
    // SubjectPublicKeyInfo of an Ed25519 key: a fixed 12-byte prefix, then the 32 key bytes.
    std::string der = std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) +
                      secure::Base64Decode(pinned).value_or("");
    WriteFileText(temp / "public.der", der);
    // With -rawin, openssl is given the whole message rather than a digest. It exits 0 only when
    // the signature verifies.
    auto verified = RunProcess({"openssl", "pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey",
                                temp / "public.der", "-rawin", "-in", temp / "message", "-sigfile", temp / "signature"});
    EXPECT_EQ(verified.status, 0) << kind << ": " << verified.out << verified.err;
    return envelope.Payload.value_or("");
  }
};

TEST_F(Fleet, ADayOfAFleet) {
  std::filesystem::create_directory(temp / "dist");
  // 3 << 20 = 3145728 bytes of varying values. A range starting at 1 MiB therefore leaves a tail
  // of about 2 MiB. Appending each file name makes all six artifacts, and so their hashes,
  // distinct.
  std::string binary(3 << 20, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 7919) >> 5);
  const char* names[] = {"velko-linux-amd64",       "velko-linux-arm64",  "velko-windows-amd64.exe",
                         "velko-windows-arm64.exe", "velko-darwin-amd64", "velko-darwin-arm64"};
  for (auto name : names) WriteFileText(temp / "dist/" + name, binary + name);
  ASSERT_EQ(Velko({"seed", "-data", data}).status, 0);
  ASSERT_EQ(Velko({"publish-release", "-data", data, "-dist", temp / "dist", "-version", "3.1.4"}).status, 0);
  Start({"-tls-cert", temp / "cert.pem", "-tls-key", temp / "key.pem"});
  secure::Trust trust;
  ASSERT_TRUE(secure::ReadJSON(file("trust.json"), trust));
  std::string admin = adminToken();

  // Devices enroll over HTTP/2 and fetch what was published.
  std::string tokens[3];
  for (int i = 0; i < 3; ++i) {
    // Picks 'a', 'b' or 'c', giving three distinct 64-character ids.
    std::string id(64, "abc"[i]);
    auto reply = Request("", {"--data-binary",
                              "{\"device_id\":\"" + id + "\",\"hostname\":\"pc" + std::to_string(i) +
                                  "\",\"os\":\"windows\",\"arch\":\"arm64\",\"version\":\"3.1.3\"}",
                              https("/v1/activate")});
    ASSERT_EQ(reply.status, 200) << reply.body;
    tokens[i] = reply.body.substr(10, 129);
  }
  auto definitions = Request(tokens[0], {https("/v1/definitions")});
  ASSERT_EQ(definitions.status, 200);
  EXPECT_NE(VerifyWithOpenssl(definitions.body, "definitions", trust.Updates).find("\"id\":\"eicar\""),
            std::string::npos);

  auto manifest = Request(tokens[1], {https("/v1/release")});
  ASSERT_EQ(manifest.status, 200);
  model::Release release;
  ASSERT_TRUE(secure::DecodeLenient(VerifyWithOpenssl(manifest.body, "release", trust.Updates), release));
  EXPECT_EQ(release.Version, "3.1.4");
  // Index 3 relies on the manifest listing artifacts in the same order as the names above, where
  // the fourth entry is the Windows arm64 binary.
  const auto& windows_arm = (*release.Artifacts)[3];
  EXPECT_EQ(windows_arm.OS, "windows");
  auto whole = Request(tokens[1], {https("/v1/artifacts/" + windows_arm.SHA256)});
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(secure::Hash(whole.body), windows_arm.SHA256);
  // "1048576-" asks for everything from byte 1048576 to the end. A 206 reply must carry exactly
  // that slice of the whole file.
  auto tail = Request(tokens[1], {"-r", "1048576-", https("/v1/artifacts/" + windows_arm.SHA256)});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, whole.body.substr(1048576));

  // Events come in; the administrator sees them.
  auto uploaded = Request(tokens[2], {"--data-binary",
                                      "[{\"type\":\"detection\",\"name\":\"EICAR-Test-File\",\"path\":\"C:\\\\x.com\","
                                      "\"time\":\"2026-12-17T09:00:00Z\"}]",
                                      https("/v1/events")});
  EXPECT_EQ(uploaded.body, "{\"accepted\":1}\n");
  auto status = Request(admin, {https("/v1/admin/status")});
  EXPECT_EQ(status.status, 200);
  // Device 'c' is the one that uploaded the event, and the administrator's status view lists it.
  EXPECT_NE(status.body.find("\"device_id\":\"" + std::string(64, 'c') + "\""), std::string::npos);
  EXPECT_NE(status.body.find("\"hostname\":\"pc0\""), std::string::npos);

  // Publishing over HTTP while the command line holds the publisher lock, then after.
  auto now = secure::Instant::Now();
  model::Definitions next;
  next.Sequence = 2;
  next.Created = now;
  // The new definitions expire 7 × 86400 = 604800 seconds from now.
  next.Expires = now.Add(7 * 86400);
  next.Rules = std::vector<model::Rule>{{"sample", "Sample.Hash", std::string(64, '0'), ""}};
  std::string body = secure::EncodeCompact(next).value();
  {
    // flock -n takes the publisher lock in a child process and echoes only once the lock is held.
    // Waiting for that line ensures the 409 is caused by the held lock and not by a race.
    Background holder({"flock", "-n", file("publisher.lock"), "sh", "-c", "echo locked; exec sleep 60"});
    ASSERT_EQ(holder.WaitForLine(), "locked");
    EXPECT_EQ(Request(admin, {"--data-binary", body, https("/v1/admin/definitions")}).status, 409);
  }
  // The same body succeeds after the block, which requires the lock to be free again.
  EXPECT_EQ(Request(admin, {"--data-binary", body, https("/v1/admin/definitions")}).body, "{\"sequence\":2}\n");
  auto updated = Request(tokens[0], {https("/v1/definitions")});
  EXPECT_NE(VerifyWithOpenssl(updated.body, "definitions", trust.Updates).find("Sample.Hash"), std::string::npos);

  // A device is revoked; a maintenance permit is issued for it.
  EXPECT_EQ(Request(admin, {"--data-binary", "{\"device_id\":\"" + std::string(64, 'b') + "\"}",
                            https("/v1/admin/revoke")})
                .body,
            "{\"revoked\":true}\n");
  // The revoked device's token is refused from then on.
  EXPECT_EQ(Request(tokens[1], {https("/v1/release")}).status, 403);
  auto permit = Request(admin, {"--data-binary", "{\"device_id\":\"" + std::string(64, 'b') + "\",\"action\":\"stop\"}",
                                https("/v1/admin/maintenance")});
  ASSERT_EQ(permit.status, 200);
  // Maintenance permits are checked under the Licenses key, not the Updates key that signs
  // definitions and releases.
  std::string payload = VerifyWithOpenssl(permit.body, "maintenance", trust.Licenses);
  EXPECT_NE(payload.find("\"action\":\"stop\""), std::string::npos);
  Stop();
}

}  // namespace
}  // namespace velko::test
