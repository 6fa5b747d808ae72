// Crash consistency: the server is killed with SIGKILL at random moments under
// concurrent enrollments and event uploads, and the publishing commands in the
// middle of their writes. Every change that was acknowledged must survive, and
// every file must load whole afterwards. The kill moments come from a seed that
// each test prints, so a failing run can be replayed.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>

#include "e2e.h"

namespace velko::test {
namespace {

constexpr int kRounds = 15;
constexpr size_t kMaxEvents = 1000;  // the event log keeps the newest this many

// Random pauses before a kill, reproducible from the seed in the test's output.
class KillTimer {
 public:
  KillTimer() : seed_(std::random_device{}()), engine_(seed_) {
    std::cout << "kill timer seed " << seed_ << "\n";
  }
  void Pause(std::chrono::milliseconds shortest, std::chrono::milliseconds longest) {
    std::uniform_int_distribution<int64_t> pick(shortest.count(), longest.count());
    std::this_thread::sleep_for(std::chrono::milliseconds(pick(engine_)));
  }

 private:
  unsigned seed_;
  std::mt19937 engine_;
};

std::string DeviceID(int kind, int round, int serial) {
  char id[65];
  std::snprintf(id, sizeof id, "%016x%016x%032x", kind, round, serial);
  return id;
}

std::string ActivationBody(const std::string& id) {
  return "{\"device_id\":\"" + id + "\",\"hostname\":\"h\",\"os\":\"linux\",\"arch\":\"amd64\",\"version\":\"1\"}";
}

// The secret of a token from an enrollment that got 200, or nothing.
std::optional<std::string> EnrollOnce(const std::string& base, const std::string& id) {
  auto reply = TrySend(base + "/v1/activate", "", ActivationBody(id));
  if (!reply || reply->status != 200) return std::nullopt;
  server::ActivationResponse response;
  if (!secure::DecodeLenient(reply->body, response) || response.Token.size() != 129) return std::nullopt;
  return response.Token.substr(65);
}

// Where an uploaded event came from: its message is "round.uploader.batch.index".
struct Mark {
  int round = -1, uploader = -1, batch = -1, index = -1;
};
Mark ParseMark(const std::string& message) {
  Mark mark;
  std::sscanf(message.c_str(), "%d.%d.%d.%d", &mark.round, &mark.uploader, &mark.batch, &mark.index);
  return mark;
}

size_t CountTemporaryFiles(const std::string& dir) {
  size_t count = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    if (entry.path().filename().string().starts_with(".velko-")) ++count;
  }
  return count;
}

class ServerCrash : public Serving {
 protected:
  static constexpr int kEnrollers = 2;
  static constexpr int kEnrollmentsEach = 10;
  static constexpr int kUploaders = 4;
  // 4 x 12 x 20 = 960 events a round: fewer than 1000, so a round's own events are never trimmed.
  static constexpr int kBatches = 12;
  static constexpr int kBatchSize = 20;

  struct Enrolled {
    std::string id, secret;
  };
  struct Uploader {
    std::string id;
    int acknowledged = 0;   // batches answered 200, in order
    bool interrupted = false;  // the batch after those was sent and got no 200
  };

  // One round: load from enrollers and uploaders until the server is killed.
  std::vector<Uploader> RunLoadUntilKilled(int round, KillTimer& timer) {
    std::vector<Uploader> uploaders(kUploaders);
    std::vector<std::thread> clients;
    std::mutex enrolled_mu;
    for (int e = 0; e < kEnrollers; ++e) {
      clients.emplace_back([&, e] {
        for (int n = 0; n < kEnrollmentsEach; ++n) {
          std::string id = DeviceID(1 + e, round, n);
          auto secret = EnrollOnce(base, id);
          if (!secret) return;  // each identifier is tried once, so a 200 is its last word
          std::lock_guard hold(enrolled_mu);
          enrolled.push_back({id, *secret});
        }
      });
    }
    for (int u = 0; u < kUploaders; ++u) {
      clients.emplace_back([&, u] { Upload(round, u, uploaders[u]); });
    }
    timer.Pause(std::chrono::milliseconds(100), std::chrono::milliseconds(1000));
    server->Signal(SIGKILL);
    EXPECT_EQ(server->Wait(), 128 + SIGKILL);
    for (auto& client : clients) client.join();
    return uploaders;
  }

  void Upload(int round, int u, Uploader& uploader) {
    uploader.id = DeviceID(9, round, u);
    auto secret = EnrollOnce(base, uploader.id);
    if (!secret) return;
    std::string token = uploader.id + "." + *secret;
    for (int b = 0; b < kBatches; ++b) {
      std::string body = "[";
      for (int i = 0; i < kBatchSize; ++i) {
        body += (i ? "," : "") + std::string("{\"message\":\"") + std::to_string(round) + "." + std::to_string(u) +
                "." + std::to_string(b) + "." + std::to_string(i) + "\",\"type\":\"t\"}";
      }
      auto reply = TrySend(base + "/v1/events", token, body + "]");
      if (!reply || reply->status != 200) {
        uploader.interrupted = true;
        return;
      }
      uploader.acknowledged = b + 1;
    }
  }

  // Every enrollment that got 200, in any round, holds with the digest of its secret.
  void ExpectEnrollmentsKept(const server::State& state) {
    for (const auto& device : enrolled) {
      auto found = state.Devices->find(device.id);
      ASSERT_NE(found, state.Devices->end()) << device.id;
      EXPECT_EQ(found->second.TokenHash, secure::Hash(device.secret)) << device.id;
    }
  }

  // The log is what the last round left, trimmed from the front only when full, followed
  // by this round's batches: per uploader every acknowledged batch whole and in order,
  // plus at most the one batch whose reply was lost.
  void ExpectEventsKept(int round, const std::vector<Uploader>& uploaders, const std::vector<server::Event>& events) {
    size_t first_new = 0;
    while (first_new < events.size() && ParseMark(events[first_new].Message).round < round) ++first_new;
    ASSERT_LE(first_new, previous_events.size());
    for (size_t i = 0; i < first_new; ++i) {
      const auto& kept = previous_events[previous_events.size() - first_new + i];
      ASSERT_EQ(events[i].Message, kept.Message) << "event " << i << " of the old log";
      ASSERT_EQ(events[i].DeviceID, kept.DeviceID);
    }
    if (first_new < previous_events.size()) {
      EXPECT_EQ(events.size(), kMaxEvents);
    }

    std::vector<std::vector<Mark>> seen(kUploaders);
    for (size_t i = first_new; i < events.size(); ++i) {
      Mark mark = ParseMark(events[i].Message);
      ASSERT_EQ(mark.round, round) << events[i].Message;
      ASSERT_TRUE(mark.uploader >= 0 && mark.uploader < kUploaders) << events[i].Message;
      EXPECT_EQ(events[i].DeviceID, uploaders[mark.uploader].id);
      seen[mark.uploader].push_back(mark);
    }
    for (int u = 0; u < kUploaders; ++u) {
      const auto& marks = seen[u];
      ASSERT_EQ(marks.size() % kBatchSize, 0u) << "a batch of uploader " << u << " is partial";
      int stored = static_cast<int>(marks.size() / kBatchSize);
      EXPECT_GE(stored, uploaders[u].acknowledged) << "uploader " << u << " lost an acknowledged batch";
      EXPECT_LE(stored, uploaders[u].acknowledged + (uploaders[u].interrupted ? 1 : 0)) << "uploader " << u;
      for (size_t k = 0; k < marks.size(); ++k) {
        ASSERT_EQ(marks[k].batch, static_cast<int>(k / kBatchSize)) << "uploader " << u << " out of order";
        ASSERT_EQ(marks[k].index, static_cast<int>(k % kBatchSize)) << "uploader " << u << " out of order";
      }
    }
  }

  // After a restart the server serves exactly what the file holds.
  void ExpectServedStateMatchesFile(const server::State& state) {
    auto reply = Get("/v1/admin/status", adminToken());
    ASSERT_EQ(reply.status, 200) << reply.body << server->Stderr();
    server::StatusReply status;
    ASSERT_TRUE(secure::DecodeLenient(reply.body, status));
    EXPECT_EQ(status.Devices.size(), state.Devices->size());
    auto served = status.Events.value_or(std::vector<server::Event>{});
    auto stored = state.Events.value_or(std::vector<server::Event>{});
    ASSERT_EQ(served.size(), stored.size());
    for (size_t i = 0; i < served.size(); ++i) EXPECT_EQ(served[i].Message, stored[i].Message);
  }

  std::vector<Enrolled> enrolled;
  std::vector<server::Event> previous_events;
};

TEST_F(ServerCrash, AcknowledgedChangesSurviveSigkill) {
  KillTimer timer;
  size_t leftovers = 0;
  int batches = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Start();
    auto uploaders = RunLoadUntilKilled(round, timer);
    for (const auto& uploader : uploaders) batches += uploader.acknowledged;
    leftovers = CountTemporaryFiles(data);
    auto state = LoadState(data);
    ASSERT_TRUE(state.Devices.has_value());
    ExpectEnrollmentsKept(state);
    auto events = state.Events.value_or(std::vector<server::Event>{});
    ExpectEventsKept(round, uploaders, events);
    if (HasFatalFailure()) return;
    previous_events = std::move(events);

    // The state loads on restart, whatever temporary files the kill left behind.
    Start();
    ExpectServedStateMatchesFile(state);
    server->Signal(SIGKILL);
    server->Wait();
  }
  std::cout << kRounds << " rounds killed, " << enrolled.size() << " enrollments and " << batches
            << " event batches acknowledged, "
            << leftovers << " temporary files left at the end\n";

  // Left-over temporary files stand in the way of nothing.
  Start();
  std::string token = Enroll(DeviceID(7, 0, 0));
  EXPECT_EQ(Post("/v1/events", "[{\"message\":\"after\"}]", token).status, 200);
  Stop();
  auto state = LoadState(data);
  EXPECT_EQ(state.Events->back().Message, "after");
}

// Publishing commands killed in the middle of their work.
class PublisherCrash : public InitializedDir {
 protected:
  // Runs a publishing command, kills it after a random pause within the time an
  // uninterrupted run took, past its start-up, and says whether it finished first.
  bool RunAndKill(std::vector<std::string> args, std::chrono::milliseconds uninterrupted) {
    args.insert(args.begin(), VelkoBinary());
    Background command(args);
    timer.Pause(uninterrupted / 4, uninterrupted);
    command.Signal(SIGKILL);
    int status = command.Wait();
    EXPECT_TRUE(status == 0 || status == 128 + SIGKILL) << status << command.Stderr();
    return status == 0;
  }

  // Times a command that must succeed, to know when to kill the next ones.
  std::chrono::milliseconds TimedRun(std::vector<std::string> args) {
    auto start = std::chrono::steady_clock::now();
    auto result = Velko(args);
    EXPECT_EQ(result.status, 0) << result.err;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

  KillTimer timer;
  int finished = 0;
};

// A definitions record of the largest rule count, a payload of several MiB.
std::string LargeDefinitions(uint64_t sequence) {
  model::Definitions defs;
  defs.Sequence = sequence;
  defs.Created = secure::Instant::Now();
  defs.Expires = defs.Created.Add(86400);
  defs.Rules.emplace();
  for (int i = 0; i < 10000; ++i) {
    std::string n = std::to_string(i);
    defs.Rules->push_back({std::string(120, 'i') + n, std::string(240, 'n') + n, secure::Hash(n), ""});
  }
  return secure::EncodeCompact(defs).value();
}

TEST_F(PublisherCrash, DefinitionsAreWholeAfterKilledPublish) {
  const std::string input = temp / "definitions-input.json";
  WriteFileText(input, LargeDefinitions(1));
  auto uninterrupted = TimedRun({"publish", "-data", data, "-file", input});
  uint64_t published = 1;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    uint64_t attempted = published + 1;
    WriteFileText(input, LargeDefinitions(attempted));
    bool done = RunAndKill({"publish", "-data", data, "-file", input}, uninterrupted);
    finished += done;
    auto defs = VerifiedPublication<model::Definitions>(data, "definitions.json", "definitions");
    ASSERT_TRUE(defs.Sequence == published || defs.Sequence == attempted) << defs.Sequence;
    if (done) {
      EXPECT_EQ(defs.Sequence, attempted);
    }
    EXPECT_EQ(defs.Rules->size(), 10000u);
    published = defs.Sequence;
  }
  std::cout << kRounds - finished << " of " << kRounds << " publish runs killed before they finished, "
            << CountTemporaryFiles(data) << " temporary files left\n";
  WriteFileText(input, LargeDefinitions(published + 1));
  auto last = Velko({"publish", "-data", data, "-file", input});
  EXPECT_EQ(last.status, 0) << last.err;
}

TEST_F(PublisherCrash, ArtifactStoreHoldsOnlyWholeFilesAfterKilledRelease) {
  const std::string dist = temp / "dist";
  auto write_binaries = [&](int round) { WriteReleaseBinaries(dist, "round " + std::to_string(round), 3 << 20); };
  auto release_args = [&](uint64_t sequence) {
    return std::vector<std::string>{"publish-release", "-data", data, "-dist", dist, "-sequence",
                                    std::to_string(sequence)};
  };
  write_binaries(-1);
  auto uninterrupted = TimedRun(release_args(1));
  uint64_t published = 1;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    write_binaries(round);
    uint64_t attempted = published + 1;
    bool done = RunAndKill(release_args(attempted), uninterrupted);
    finished += done;

    auto release = VerifiedPublication<model::Release>(data, "release.json", "release");
    ASSERT_TRUE(release.Sequence == published || release.Sequence == attempted) << release.Sequence;
    if (done) {
      EXPECT_EQ(release.Sequence, attempted);
    }
    published = release.Sequence;
    ASSERT_EQ(release.Artifacts->size(), 6u);
    for (const auto& artifact : *release.Artifacts) {
      std::string stored = data + "/artifacts/" + artifact.SHA256;
      EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(stored)), artifact.Size);
    }
    for (const auto& entry : std::filesystem::directory_iterator(data + "/artifacts")) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(".velko-")) continue;
      auto digest = secure::HashFile(entry.path().string());
      ASSERT_TRUE(digest);
      EXPECT_EQ(*digest, name) << "a partial artifact is in the store";
    }
  }
  std::cout << kRounds - finished << " of " << kRounds << " publish-release runs killed before they finished, "
            << CountTemporaryFiles(data + "/artifacts") << " temporary files left in the store\n";
  // Publishing the last round's binaries again uses whatever the killed runs stored.
  auto last = Velko(release_args(published + 1));
  EXPECT_EQ(last.status, 0) << last.err;
  VerifiedPublication<model::Release>(data, "release.json", "release");
}

}  // namespace
}  // namespace velko::test
