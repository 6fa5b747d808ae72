// The administrator's routes through the running server.
#include "e2e.h"

namespace velko::test {
namespace {

// A 64-character device ID used by every test here.
const std::string kDevice(64, 'e');

// Every admin route is tried without a header, with lowercase "bearer", with an empty token and
// with a device token. Each case must get the same 401, and the malformed body shows that
// authorization is checked before the body is parsed.
TEST_F(Serving, AdminRoutesRequireTheAdministratorToken) {
  Start();
  std::string device_token = Enroll(kDevice);
  struct Route {
    const char* method;
    const char* path;
  } routes[] = {{"GET", "/v1/admin/status"},
                {"POST", "/v1/admin/revoke"},
                {"POST", "/v1/admin/maintenance"},
                {"POST", "/v1/admin/definitions"}};
  for (const auto& route : routes) {
    for (auto header : std::vector<std::string>{"", "Authorization: bearer " + adminToken(), "Authorization: Bearer ",
                                                "Authorization: Bearer " + device_token}) {
      std::vector<std::string> args = {"-X", route.method, "--data-binary", "{malformed", url(route.path)};
      if (!header.empty()) args.insert(args.begin(), {"-H", header});
      auto reply = Curl(args);
      EXPECT_EQ(reply.status, 401) << route.path << " " << header;
      EXPECT_EQ(reply.body, "{\"error\":\"unauthorized\"}\n");
    }
  }
}

TEST_F(Serving, StatusListsDevicesWithoutTokenDigests) {
  Start();
  // A freshly initialised server reports empty lists, not nulls.
  EXPECT_EQ(Get("/v1/admin/status", adminToken()).body, "{\"devices\":[],\"events\":[]}\n");
  Enroll(kDevice);
  auto reply = Get("/v1/admin/status", adminToken());
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body.starts_with("{\"devices\":[{\"id\":\"" + kDevice + "\",\"hostname\":\"host\"")) << reply.body;
  // The token digest is kept in state.json, as checked later, but never shown in the status reply.
  EXPECT_EQ(reply.body.find("token_hash"), std::string::npos);
}

TEST_F(Serving, RevocationIsPermanentAndRefusesUnknownDevices) {
  Start();
  std::string token = Enroll(kDevice);
  std::string admin = adminToken();
  // A missing ID, an empty ID, the wrong field name and an empty body all give the same 400.
  for (auto bad : {"{}", "{\"device_id\":\"\"}", "{\"id\":\"x\"}", ""}) {
    auto reply = Post("/v1/admin/revoke", bad, admin);
    EXPECT_EQ(reply.status, 400) << bad;
    EXPECT_EQ(reply.body, "{\"error\":\"one device_id required\"}\n");
  }
  auto before = ReadFileText(file("state.json"));
  // An unknown device fails, and state.json stays byte-identical, because a failed mutate writes
  // nothing.
  auto unknown = Post("/v1/admin/revoke", "{\"device_id\":\"" + std::string(64, 'f') + "\"}", admin);
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "{\"error\":\"revocation failed\"}\n");
  EXPECT_EQ(ReadFileText(file("state.json")), before);

  // Revoking twice succeeds both times. The differently cased "Device_ID" field name is still
  // accepted.
  for (int i = 0; i < 2; ++i) {
    auto revoked = Post("/v1/admin/revoke", "{\"Device_ID\":\"" + kDevice + "\"}", admin);
    EXPECT_EQ(revoked.status, 200);
    EXPECT_EQ(revoked.body, "{\"revoked\":true}\n");
  }
  // Once revoked, the device's token is refused with 403.
  EXPECT_EQ(Get("/v1/definitions", token).status, 403);
  EXPECT_NE(Get("/v1/admin/status", admin).body.find("\"revoked\":true"), std::string::npos);
  EXPECT_NE(ReadFileText(file("state.json")).find("\"token_hash\""), std::string::npos);
}

TEST_F(Serving, MaintenancePermitsAreFreshAndShortLived) {
  Start();
  std::string admin = adminToken();
  // The action is matched case-sensitively, so "Stop" fails, and malformed JSON is reported as an
  // invalid action too.
  for (auto bad : {"{\"device_id\":\"x\",\"action\":\"Stop\"}", "{\"device_id\":\"x\",\"action\":\"pause\"}", "{"}) {
    auto reply = Post("/v1/admin/maintenance", bad, admin);
    EXPECT_EQ(reply.status, 400) << bad;
    EXPECT_EQ(reply.body, "{\"error\":\"invalid action\"}\n");
  }
  // The action is checked before the device, so a valid action for an unknown device gives 404.
  auto unknown = Post("/v1/admin/maintenance", "{\"device_id\":\"x\",\"action\":\"stop\"}", admin);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "{\"error\":\"unknown device\"}\n");

  Enroll(kDevice);
  // Permits are still issued for a revoked device.
  ASSERT_EQ(Post("/v1/admin/revoke", "{\"device_id\":\"" + kDevice + "\"}", admin).status, 200);
  std::string body = "{\"device_id\":\"" + kDevice + "\",\"action\":\"uninstall\"}";
  secure::Trust trust;
  ASSERT_TRUE(secure::ReadJSON(file("trust.json"), trust));
  std::string ids[2];
  // Two permits are requested for the same body. Each must verify under the licenses key but not
  // the updates key, be issued in UTC, last exactly 900 seconds and carry a 64-character ID, and
  // the two IDs must differ.
  for (auto& id : ids) {
    auto reply = Post("/v1/admin/maintenance", body, admin);
    ASSERT_EQ(reply.status, 200) << reply.body;
    secure::Envelope envelope;
    ASSERT_TRUE(secure::DecodeStrict(reply.body, envelope));
    model::Maintenance permit;
    EXPECT_TRUE(secure::Verify("maintenance", envelope, trust.Licenses, permit));
    EXPECT_FALSE(secure::Verify("maintenance", envelope, trust.Updates, permit));
    EXPECT_EQ(permit.DeviceID, kDevice);
    EXPECT_EQ(permit.Action, "uninstall");
    EXPECT_EQ(permit.Issued.offset_minutes, 0);
    EXPECT_EQ(permit.Expires.seconds - permit.Issued.seconds, 900);
    EXPECT_EQ(permit.Expires.nanos, permit.Issued.nanos);
    id = permit.ID;
    EXPECT_EQ(id.size(), 64u);
  }
  EXPECT_NE(ids[0], ids[1]);
}

TEST_F(Serving, DefinitionsArePublishedOverHttpUnderThePublisherLock) {
  Start();
  std::string admin = adminToken();
  auto now = secure::Instant::Now();
  model::Definitions defs;
  defs.Sequence = 7;
  defs.Created = now;
  defs.Expires = now.Add(3600);
  defs.Rules = std::vector<model::Rule>{{"r", "n", std::string(64, 'c'), ""}};
  std::string body = secure::EncodeCompact(defs).value();

  // An unknown field and a body one byte over 1 MiB (1048577 bytes) are rejected with the same
  // message.
  EXPECT_EQ(Post("/v1/admin/definitions", "{\"sequence\":1,\"bogus\":1}", admin).body,
            "{\"error\":\"invalid definitions (max 1 MiB)\"}\n");
  EXPECT_EQ(Post("/v1/admin/definitions", std::string(1048577, ' '), admin).body,
            "{\"error\":\"invalid definitions (max 1 MiB)\"}\n");
  {
    // An outside process holds publisher.lock, so the HTTP publish must fail at once with 409
    // instead of waiting. This shows that the handler uses the same non-blocking lock as the
    // command line.
    Background holder({"flock", "-n", file("publisher.lock"), "sh", "-c", "echo locked; exec sleep 60"});
    ASSERT_EQ(holder.WaitForLine(), "locked");
    auto busy = Post("/v1/admin/definitions", body, admin);
    EXPECT_EQ(busy.status, 409);
    EXPECT_EQ(busy.body, "{\"error\":\"publisher busy\"}\n");
  }
  auto published = Post("/v1/admin/definitions", body, admin);
  EXPECT_EQ(published.status, 200);
  EXPECT_EQ(published.body, "{\"sequence\":7}\n");
  // Republishing sequence 7 is refused, because sequences must strictly increase.
  auto again = Post("/v1/admin/definitions", body, admin);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, "{\"error\":\"sequence must increase\"}\n");
  // The lock is free again for the command line.
  EXPECT_EQ(Velko({"seed", "-data", data, "-sequence", "8"}).status, 0);
  // The served file now carries the seed's sequence 8, replacing the HTTP-published 7.
  auto served = VerifiedPublication<model::Definitions>(data, "definitions.json", "definitions");
  EXPECT_EQ(served.Sequence, 8u);
}

}  // namespace
}  // namespace velko::test
