// Publishing definitions and releases through the built binary.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "e2e.h"

namespace velko::test {
namespace {

using model::Definitions;
using model::Rule;
using secure::Instant;

// Takes the encoder's result with value(); the payload checks compare stored text with this exact
// compact form.
std::string Compact(const Definitions& defs) { return secure::EncodeCompact(defs).value(); }

// A definitions input that publishes cleanly on a fresh directory.
Definitions ValidDefinitions(uint64_t sequence) {
  // Expires is Created plus 86400 seconds, one day, so the record is current when published; the
  // one rule fills its third field with 64 hex characters and leaves the fourth empty.
  Definitions defs;
  defs.Sequence = sequence;
  defs.Created = Instant::Now();
  defs.Expires = defs.Created.Add(86400);
  defs.Rules = std::vector<Rule>{{"r1", "Rule one", std::string(64, 'A'), ""}};
  return defs;
}

// Each test publishes by writing temp/input.json and running the publish command against the
// initialized data directory.
class Publishing : public InitializedDir {
 protected:
  ProcessResult PublishFile(const std::string& text) {
    WriteFileText(temp / "input.json", text);
    // input.json is overwritten on every call, so only the latest input is on disk.
    return Velko({"publish", "-data", data, "-file", temp / "input.json"});
  }
  ProcessResult Publish(const Definitions& defs) { return PublishFile(Compact(defs)); }
};

// The first seed publishes sequence 1; a second seed without -sequence repeats 1 and is refused;
// -sequence 2 then succeeds.
TEST_F(Publishing, SeedPublishesTheTestSetOnce) {
  auto first = Velko({"seed", "-data", data});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "Signed test definitions published (EICAR and documentation-only network indicators).\n");
  auto defs = VerifiedPublication<Definitions>(data, "definitions.json", "definitions");
  EXPECT_EQ(defs.Sequence, 1u);
  ASSERT_TRUE(defs.Rules && defs.Rules->size() == 1);
  EXPECT_EQ((*defs.Rules)[0].ID, "eicar");
  EXPECT_EQ((*defs.Rules)[0].Name, "EICAR-Test-File");
  // 136 hex characters encode 68 bytes.
  EXPECT_EQ((*defs.Rules)[0].Hex.size(), 136u);
  EXPECT_TRUE((*defs.Rules)[0].Hex.starts_with("58354f2150254041505b345c505a58"));
  EXPECT_EQ(defs.BlockedDomains->size(), 1u);
  EXPECT_TRUE(defs.BlockedDomains->front().ends_with(".test"));
  EXPECT_EQ(*defs.BlockedNetworks, (std::vector<std::string>{"192.0.2.66/32", "2001:db8::66/128"}));
  // 14 days is 1209600 seconds; equal nanos show expiry is Created plus whole seconds.
  EXPECT_EQ(defs.Expires.seconds - defs.Created.seconds, 14 * 86400);
  EXPECT_EQ(defs.Expires.nanos, defs.Created.nanos);

  auto before = ReadFileText(file("definitions.json"));
  auto again = Velko({"seed", "-data", data});
  EXPECT_EQ(again.err, "sequence must increase\n");
  EXPECT_EQ(again.out, "");
  // The refused seed leaves definitions.json byte for byte as before.
  EXPECT_EQ(ReadFileText(file("definitions.json")), before);

  // "0x10" is accepted as a day count and read as 16, which the 16 * 86400 check confirms.
  ASSERT_EQ(Velko({"seed", "-data", data, "-sequence", "2", "-days", "0x10"}).status, 0);
  auto second = VerifiedPublication<Definitions>(data, "definitions.json", "definitions");
  EXPECT_EQ(second.Sequence, 2u);
  EXPECT_EQ(second.Expires.seconds - second.Created.seconds, 16 * 86400);
  // The publication is written owner read/write only.
  EXPECT_EQ(Mode(file("definitions.json")), 0600);
}

TEST(Executable, DoesNotCarryThePlainTestString) {
  auto binary = ReadFileText(VELKO_BINARY);
  // The size floor keeps an empty or missing binary, which ReadFileText returns as "", from
  // passing the search trivially.
  ASSERT_GT(binary.size(), 100000u);
  EXPECT_EQ(binary.find("EICAR-STANDARD-ANTIVIRUS-TEST-FILE"), std::string::npos);
}

TEST_F(Publishing, PublishKeepsTheRecordAsGivenAndDropsUnknownMembers) {
  auto defs = ValidDefinitions(5);
  // An offset of 120 minutes appears in the payload as "+02:00".
  defs.Created.offset_minutes = 120;
  std::string text = Compact(defs);
  // Index 1 is just after the object's opening brace, so this adds an unknown member first.
  text.insert(1, "\"comment\":\"not carried\",");
  auto result = PublishFile(text);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  secure::Envelope envelope;
  ASSERT_TRUE(secure::ReadJSON(file("definitions.json"), envelope));
  // The stored payload equals the compact encoding of the input, so the unknown member is dropped
  // while the hex and the offset survive.
  EXPECT_EQ(*envelope.Payload, Compact(defs));
  EXPECT_NE(envelope.Payload->find(std::string(64, 'A')), std::string::npos);
  EXPECT_NE(envelope.Payload->find("+02:00\""), std::string::npos);
  EXPECT_EQ(envelope.Payload->find("comment"), std::string::npos);

  // Sequence must strictly increase: a second 5 is refused and 6 is accepted.
  EXPECT_EQ(Publish(ValidDefinitions(5)).err, "sequence must increase\n");
  EXPECT_EQ(Publish(ValidDefinitions(6)).status, 0);
}

TEST_F(Publishing, ChecksRunInOrderAndFailuresChangeNothing) {
  ASSERT_EQ(Publish(ValidDefinitions(10)).status, 0);
  auto published = ReadFileText(file("definitions.json"));
  // All timestamps below are offsets from this one instant.
  auto now = Instant::Now();

  // Each case starts from a valid sequence 11 and breaks something. Cases with two faults show
  // check order: a rule error beats a lower sequence, and a repeated sequence beats a bad network.
  struct Case {
    const char* what;
    std::function<void(Definitions&)> change;
    std::string error;
  } cases[] = {
      {"sequence zero", [](Definitions& d) { d.Sequence = 0; }, "invalid sequence or rule count"},
      {"bad rule before sequence",
       [](Definitions& d) {
         d.Sequence = 3;
         // The added rule has an empty name and empty third field, with "00" as its fourth.
         d.Rules->push_back({"r2", "", "", "00"});
       },
       "invalid or duplicate rule ID/name"},
      {"expired", [&](Definitions& d) { d.Expires = now.Add(-1); }, "invalid definition timestamps"},
      {"created 6 minutes ahead",
       [&](Definitions& d) {
         // 360 seconds ahead is refused, while 240 seconds ahead below is accepted, so the allowed
         // clock skew lies between four and six minutes.
         d.Created = now.Add(360);
         d.Expires = now.Add(720);
       },
       "invalid definition timestamps"},
      {"expires before created",
       [&](Definitions& d) {
         d.Created = now.Add(200);
         d.Expires = now.Add(100);
       },
       "invalid definition timestamps"},
      {"sequence before networks",
       [](Definitions& d) {
         d.Sequence = 10;
         d.BlockedNetworks = std::vector<std::string>{"bad"};
       },
       "sequence must increase"},
      {"bad network", [](Definitions& d) { d.BlockedNetworks = std::vector<std::string>{"192.0.2.1/33"}; }, ""},
      {"bad domain", [](Definitions& d) { d.BlockedDomains = std::vector<std::string>{"Upper.test"}; },
       "invalid blocked domain"},
  };
  for (const auto& c : cases) {
    auto defs = ValidDefinitions(11);
    c.change(defs);
    auto result = Publish(defs);
    EXPECT_EQ(result.status, 1) << c.what;
    // An empty error string checks only the exit status and the unchanged file.
    if (!c.error.empty()) {
      EXPECT_EQ(result.err, c.error + "\n") << c.what;
    }
    // No failed publish may touch the stored publication.
    EXPECT_EQ(ReadFileText(file("definitions.json")), published) << c.what;
  }

  auto near_future = ValidDefinitions(11);
  near_future.Created = now.Add(240);
  // Expires equal to Created is accepted, so the order check allows equality.
  near_future.Expires = near_future.Created;
  EXPECT_EQ(Publish(near_future).status, 0) << "created 4 minutes ahead, expiring then";
}

TEST_F(Publishing, DamagedOrForeignPublicationBlocksFurtherPublishing) {
  // A definitions.json that is no signed envelope.
  WriteFileText(file("definitions.json"), "{\"payload\": 5}");
  auto expired = ValidDefinitions(1);
  expired.Expires = Instant::Now().Add(-10);
  // Input timestamps are checked before the stored file is read, so the timestamp error still
  // comes first.
  EXPECT_EQ(Publish(expired).err, "invalid definition timestamps\n");
  auto damaged = Publish(ValidDefinitions(1));
  EXPECT_EQ(damaged.status, 1);
  // The damaged file is not taken as an earlier sequence; publishing fails for another reason.
  EXPECT_NE(damaged.err, "sequence must increase\n");

  // A publication signed before a new init no longer verifies.
  ASSERT_EQ(Velko({"seed", "-data", temp / "old"}).status, 1);
  ASSERT_EQ(Velko({"init", "-data", temp / "old"}).status, 0);
  ASSERT_EQ(Velko({"seed", "-data", temp / "old"}).status, 0);
  // With these files gone a second init runs, while definitions.json from the first seed stays and
  // no longer verifies.
  for (auto name : {"state.json", "updates.key", "licenses.key", "admin.token", "trust.json"}) {
    unlink((temp / "old/" + name).c_str());
  }
  ASSERT_EQ(Velko({"init", "-data", temp / "old"}).status, 0);
  EXPECT_EQ(Velko({"seed", "-data", temp / "old", "-sequence", "9"}).err, "signature verification failed\n");
}

// Three 63-character labels plus a 61-character one and three dots make 253 characters, the
// longest domain name in text form.
std::string Domain253() {
  std::string label(63, 'd');
  return label + "." + label + "." + label + "." + std::string(61, 'd');
}

TEST_F(Publishing, PayloadLimitIsExactlyEightMebibytes) {
  // 8 MiB is 8 * 1024 * 1024 bytes.
  constexpr size_t kLimit = 8388608;
  Definitions defs = ValidDefinitions(1);
  defs.Rules->clear();
  for (int i = 0; i < 10000; ++i) {
    std::string id = std::to_string(i);
    // IDs are left-padded with zeros to 128 characters, so each stays distinct.
    id.insert(0, 128 - id.size(), '0');
    if (i < 1024) {
      defs.Rules->push_back({id, std::string(256, 'n'), "", std::string(2048, 'a')});
    } else {
      defs.Rules->push_back({id, std::string(256, 'n'), std::string(64, 'b'), ""});
    }
  }
  // The last name shrinks to "n" so it can absorb the exact padding later.
  defs.Rules->back().Name = "n";
  defs.BlockedDomains.emplace();
  while (Compact(defs).size() + 256 < kLimit) defs.BlockedDomains->push_back(Domain253());
  size_t size = Compact(defs).size();
  ASSERT_LE(size, kLimit);
  ASSERT_LT(kLimit - size, 255u);
  // Name characters need no escaping, so appending the gap makes the payload exactly kLimit bytes.
  defs.Rules->back().Name.append(kLimit - size, 'n');
  ASSERT_EQ(Compact(defs).size(), kLimit);

  auto exact = Publish(defs);
  EXPECT_EQ(exact.status, 0) << exact.err;
  defs.Sequence = 2;
  // One more byte gives 8388609, refused with the size error even though sequence 2 would be new.
  defs.Rules->back().Name += 'n';
  EXPECT_EQ(Publish(defs).err, "definition payload exceeds 8 MiB\n");
}

// Release publishing.

const char* kBinaries[] = {"velko-linux-amd64",       "velko-linux-arm64",  "velko-windows-amd64.exe",
                           "velko-windows-arm64.exe", "velko-darwin-amd64", "velko-darwin-arm64"};

// SetUp writes six distinct files "binary <name>" into dist, giving each artifact its own hash and
// size.
class Releasing : public InitializedDir {
 protected:
  void SetUp() override {
    InitializedDir::SetUp();
    std::filesystem::create_directory(dist);
    for (auto name : kBinaries) WriteFileText(dist + "/" + name, std::string("binary ") + name);
  }
  // Tests also call this without -version or -sequence and it succeeds, so the command supplies
  // defaults.
  ProcessResult Release(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"publish-release", "-data", data, "-dist", dist};
    args.insert(args.end(), extra.begin(), extra.end());
    return Velko(args);
  }
  size_t StoredFiles() const {
    // directory_iterator throws on a missing directory, so that case is counted as 0 first.
    if (!FileExists(file("artifacts"))) return 0;
    auto entries = std::filesystem::directory_iterator(file("artifacts"));
    return static_cast<size_t>(std::distance(entries, std::filesystem::directory_iterator()));
  }

  std::string dist = temp / "dist";
};

TEST_F(Releasing, PublishesSixArtifactsAndASignedManifest) {
  auto result = Release({"-version", "2.0.0", "-sequence", "3"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  auto release = VerifiedPublication<model::Release>(data, "release.json", "release");
  EXPECT_EQ(release.Sequence, 3u);
  EXPECT_EQ(release.Version, "2.0.0");
  // 2592000 seconds is 30 days.
  EXPECT_EQ(release.Expires.seconds - release.Created.seconds, 2592000);
  EXPECT_EQ(release.Expires.nanos, release.Created.nanos);
  ASSERT_EQ(release.Artifacts->size(), 6u);
  // Artifacts appear in the same order as kBinaries.
  const char* platforms[][2] = {{"linux", "amd64"},   {"linux", "arm64"},  {"windows", "amd64"},
                                {"windows", "arm64"}, {"darwin", "amd64"}, {"darwin", "arm64"}};
  for (size_t i = 0; i < 6; ++i) {
    const auto& artifact = (*release.Artifacts)[i];
    EXPECT_EQ(artifact.OS, platforms[i][0]);
    EXPECT_EQ(artifact.Arch, platforms[i][1]);
    std::string content = std::string("binary ") + kBinaries[i];
    EXPECT_EQ(artifact.SHA256, secure::Hash(content));
    EXPECT_EQ(artifact.Size, static_cast<int64_t>(content.size()));
    // Each binary is stored under artifacts/ named by its SHA-256.
    EXPECT_EQ(ReadFileText(file("artifacts/" + artifact.SHA256)), content);
    EXPECT_EQ(Mode(file("artifacts/" + artifact.SHA256)), 0600);
  }
  EXPECT_EQ(Mode(file("artifacts")), 0700);

  EXPECT_EQ(Release({"-sequence", "3"}).err, "release sequence must increase\n");
  ASSERT_EQ(Release({"-sequence", "4"}).status, 0);
  // Republishing the same binaries at sequence 4 reuses the six stored files.
  EXPECT_EQ(StoredFiles(), 6u);
  auto next = VerifiedPublication<model::Release>(data, "release.json", "release");
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ((*next.Artifacts)[i].SHA256, (*release.Artifacts)[i].SHA256);
}

TEST_F(Releasing, RefusesBadArgumentsBeforeReadingAnything) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"-version", ""}, {"-version", std::string(65, 'v')}, {"-sequence", "0"}}) {
    // Empty version, 65 characters or sequence 0 share one message.
    EXPECT_EQ(Release(args).err, "version and positive sequence required\n");
  }
  // No artifacts directory appears, so arguments are refused before dist is read.
  EXPECT_EQ(StoredFiles(), 0u);
  // 64 characters is the longest version accepted.
  EXPECT_EQ(Release({"-version", std::string(64, 'v')}).status, 0);
}

TEST_F(Releasing, MissingOrBadBinaryLeavesTheManifestAlone) {
  ASSERT_EQ(Release().status, 0);
  auto manifest = ReadFileText(file("release.json"));
  for (auto name : kBinaries) WriteFileText(dist + "/" + name, std::string("v2 ") + name);
  unlink((dist + "/velko-darwin-arm64").c_str());
  auto missing = Release({"-sequence", "2"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("velko-darwin-arm64"), std::string::npos) << missing.err;
  // 11 is the six first-release files plus five new ones stored before the missing binary was
  // found; they stay, yet release.json is unchanged.
  EXPECT_EQ(StoredFiles(), 11u);
  EXPECT_EQ(ReadFileText(file("release.json")), manifest);

  WriteFileText(dist + "/velko-darwin-arm64", "");
  // An empty binary is refused as an invalid size.
  EXPECT_EQ(Release({"-sequence", "2"}).err, "invalid binary size\n");
  EXPECT_EQ(ReadFileText(file("release.json")), manifest);
}

TEST_F(Releasing, StoreFilesAreImmutableAndShared) {
  for (auto name : kBinaries) WriteFileText(dist + "/" + name, "same bytes");
  ASSERT_EQ(Release().status, 0);
  // Six identical binaries share one content-addressed file.
  EXPECT_EQ(StoredFiles(), 1u);

  std::string stored = file("artifacts/" + secure::Hash("same bytes"));
  WriteFileText(stored, "altered");
  // An altered stored file is detected on reuse and left as it is.
  EXPECT_EQ(Release({"-sequence", "2"}).err, "immutable artifact digest mismatch\n");
  EXPECT_EQ(ReadFileText(stored), "altered");
}

TEST_F(Releasing, BinarySizeLimitIsExactly128MiB) {
  // 128 MiB is 128 * 1024 * 1024 bytes.
  constexpr off_t kLimit = 134217728;
  std::string big = dist + "/velko-linux-amd64";
  // truncate extends the file with zero bytes, making it one byte over the limit.
  ASSERT_EQ(truncate(big.c_str(), kLimit + 1), 0);
  EXPECT_EQ(Release().err, "invalid binary size\n");
  ASSERT_EQ(truncate(big.c_str(), kLimit), 0);
  auto result = Release();
  ASSERT_EQ(result.status, 0) << result.err;
  auto release = VerifiedPublication<model::Release>(data, "release.json", "release");
  // Artifact 0 is velko-linux-amd64, the file grown to exactly the limit.
  EXPECT_EQ((*release.Artifacts)[0].Size, kLimit);
}

}  // namespace
}  // namespace velko::test
