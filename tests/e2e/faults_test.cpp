// File-system faults under a running server: a full disk and a read-only data
// directory. Every change is refused with its error, nothing on disk or in
// memory moves, the server keeps serving, and all works again once the fault
// is gone.
#include <filesystem>
#include <map>

#include "e2e.h"

namespace velko::test {
namespace {

// One parameter of the suite: how to inject the fault and what the system reports for it.
struct Fault {
  const char* name;
  bool full_disk;          // otherwise a read-only directory
  const char* error_text;  // the system's words for it
  // POST /v1/admin/definitions: a read-only directory already fails opening the
  // publisher lock for writing, which that route answers as a busy publisher.
  int publish_route_status;
};

const Fault kFaults[] = {
    {"FullDisk", true, "No space left on device", 400},
    {"ReadOnlyDirectory", false, "Read-only file system", 409},
};

// kKept stays enrolled throughout. kToRevoke is revoked only once the fault has cleared. kNewcomer
// can enroll only after that.
const std::string kKept(64, 'a');
const std::string kToRevoke(64, 'b');
const std::string kNewcomer(64, 'c');

std::string ActivationBody(const std::string& id, const std::string& hostname) {
  return "{\"device_id\":\"" + id + "\",\"hostname\":\"" + hostname +
         "\",\"os\":\"linux\",\"arch\":\"amd64\",\"version\":\"1\"}";
}

// Everything that a refused change must leave alone.
struct Snapshot {
  // File contents keyed by their full path, plus the admin status body. The defaulted == compares
  // both.
  std::map<std::string, std::string> files;
  std::string status;
  bool operator==(const Snapshot&) const = default;
};

class Faults : public Serving, public ::testing::WithParamInterface<Fault> {
 protected:
  // The tmpfs of 4 << 20 = 4194304 bytes is mounted over data before Serving::SetUp runs init.
  // This puts every server file inside the space that Inject later fills.
  void SetUp() override {
    if (GetParam().full_disk) {
      std::filesystem::create_directory(data);
      disk = std::make_unique<TmpfsMount>(data, 4 << 20);
      if (!disk->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root); full-disk case skipped";
    }
    Serving::SetUp();
  }

  // FillFileSystem writes "filler" until the mount is full, and Take skips that file. The
  // read-only case instead holds a ReadOnlyDirectory until Clear resets it.
  void Inject() {
    if (GetParam().full_disk) {
      ASSERT_TRUE(FillFileSystem(file("filler")));
    } else {
      frozen.emplace(data);
    }
  }
  void Clear() {
    if (GetParam().full_disk) {
      std::filesystem::remove(file("filler"));
    } else {
      frozen.reset();
    }
  }

  Snapshot Take() {
    Snapshot snapshot;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
      if (!entry.is_regular_file() || entry.path().filename() == "filler") continue;
      snapshot.files[entry.path().string()] = ReadFileText(entry.path().string());
    }
    snapshot.status = Get("/v1/admin/status", adminToken()).body;
    return snapshot;
  }

  // The input is written under temp, outside the mounted data directory, so the write still
  // succeeds while data is full.
  ProcessResult PublishCommand(uint64_t sequence) {
    WriteFileText(temp / "input.json", DefinitionsBody(sequence));
    return Velko({"publish", "-data", data, "-file", temp / "input.json"});
  }
  ProcessResult ReleaseCommand(const std::string& tag, uint64_t sequence) {
    WriteReleaseBinaries(temp / "dist", tag, 4096);
    return Velko({"publish-release", "-data", data, "-dist", temp / "dist", "-sequence", std::to_string(sequence)});
  }

  std::unique_ptr<TmpfsMount> disk;
  std::optional<ReadOnlyDirectory> frozen;
};

TEST_P(Faults, ChangesAreRefusedWithTheErrorAndNothingMoves) {
  const Fault& fault = GetParam();
  ASSERT_EQ(Velko({"seed", "-data", data}).status, 0);
  ASSERT_EQ(ReleaseCommand("first", 1).status, 0);
  Start();
  std::string kept = Enroll(kKept);
  std::string to_revoke = Enroll(kToRevoke);
  ASSERT_EQ(Post("/v1/events", "[{\"message\":\"before\"}]", kept).status, 200);
  const Snapshot before = Take();
  const std::string admin = adminToken();

  Inject();
  // An ASSERT inside Inject only returns from Inject itself, so the test has to stop here on its
  // own.
  if (HasFatalFailure()) return;
  // A re-enrollment of kKept is refused as well. Otherwise its stored token hash would change and
  // the snapshot would differ.
  for (const auto& id : {kNewcomer, kKept}) {
    auto enrollment = Post("/v1/activate", ActivationBody(id, "renamed"));
    EXPECT_EQ(enrollment.status, 403) << id;
    EXPECT_NE(enrollment.body.find(fault.error_text), std::string::npos) << enrollment.body;
  }
  auto events = Post("/v1/events", "[{\"message\":\"during\"}]", kept);
  EXPECT_EQ(events.status, 500);
  EXPECT_EQ(events.body, "{\"error\":\"persistence failed\"}\n");
  auto revocation = Post("/v1/admin/revoke", "{\"device_id\":\"" + kToRevoke + "\"}", admin);
  EXPECT_EQ(revocation.status, 400);
  EXPECT_EQ(revocation.body, "{\"error\":\"revocation failed\"}\n");
  auto published = Post("/v1/admin/definitions", DefinitionsBody(5), admin);
  EXPECT_EQ(published.status, fault.publish_route_status) << published.body;
  if (fault.publish_route_status == 400) {
    EXPECT_NE(published.body.find(fault.error_text), std::string::npos);
  }

  // Each command-line change must exit with status 1 and print the system's error text.
  const ProcessResult commands[] = {Velko({"seed", "-data", data, "-sequence", "6"}), PublishCommand(7),
                                    ReleaseCommand("second", 2)};
  for (const auto& command : commands) {
    EXPECT_EQ(command.status, 1);
    EXPECT_NE(command.err.find(fault.error_text), std::string::npos) << command.err;
  }

  // The server still serves the old state, from memory and from disk.
  EXPECT_EQ(Get("/v1/definitions", kept).status, 200);
  // kToRevoke is still served because its revocation was refused.
  EXPECT_EQ(Get("/v1/release", to_revoke).status, 200);
  EXPECT_EQ(Post("/v1/admin/maintenance", "{\"device_id\":\"" + kKept + "\",\"action\":\"stop\"}", admin).status,
            200);
  EXPECT_TRUE(Take() == before) << "a refused change left a trace";
  Clear();

  // Once the fault is gone, every change goes through.
  EXPECT_EQ(Post("/v1/activate", ActivationBody(kNewcomer, "h")).status, 200);
  EXPECT_EQ(Post("/v1/events", "[{\"message\":\"after\"}]", kept).status, 200);
  EXPECT_EQ(Post("/v1/admin/revoke", "{\"device_id\":\"" + kToRevoke + "\"}", admin).status, 200);
  EXPECT_EQ(Post("/v1/admin/definitions", DefinitionsBody(5), admin).status, 200);
  // Sequence 2 is reused because the earlier release attempt with it was refused.
  auto release = ReleaseCommand("second", 2);
  EXPECT_EQ(release.status, 0) << release.err;
  Stop();
  auto state = LoadState(data);
  // The three devices are kept, to_revoke and newcomer. The two events are "before" and "after",
  // since "during" was refused.
  EXPECT_EQ(state.Devices->size(), 3u);
  EXPECT_TRUE(state.Devices->at(kToRevoke).Revoked);
  ASSERT_EQ(state.Events->size(), 2u);
  EXPECT_EQ(state.Events->back().Message, "after");
  EXPECT_EQ(VerifiedPublication<model::Definitions>(data, "definitions.json", "definitions").Sequence, 5u);
  EXPECT_EQ(VerifiedPublication<model::Release>(data, "release.json", "release").Sequence, 2u);
}

// Naming each instance after the fault gives test names ending in FullDisk or ReadOnlyDirectory.
INSTANTIATE_TEST_SUITE_P(Kinds, Faults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velko::test
