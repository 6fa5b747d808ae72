// Many clients at once against one server: devices enroll, upload and fetch,
// while administrators poll the status, revoke, ask for permits and publish.
// The totals must come out exact. tests/tsan.sh runs this file against a
// ThreadSanitizer build of the server (VELKO_TEST_BINARY).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "e2e.h"

namespace velko::test {
namespace {

constexpr int kDevices = 8;
constexpr int kBatches = 15;
constexpr int kBatchSize = 10;  // 8 x 15 x 10 = 1200 events: the log has to trim
constexpr size_t kMaxEvents = 1000;
constexpr int kRevoked = 2;           // devices 0 and 1 are revoked while they upload
constexpr int kRevokeAfterBatch = 5;  // once they have sent this many batches
constexpr int kStatusPolls = 15;
constexpr int kPermits = 20;
constexpr int kPublishers = 2;
constexpr int kPublishesEach = 5;

// A position parsed from an event message "device.batch.index". A field stays -1 when absent or
// not parsed.
struct Mark {
  int device = -1, batch = -1, index = -1;
  bool operator==(const Mark&) const = default;
};
Mark ParseMark(const std::string& message) {
  Mark mark;
  // sscanf leaves unparsed fields at -1, and callers then reject the device as out of range.
  std::sscanf(message.c_str(), "%d.%d.%d", &mark.device, &mark.batch, &mark.index);
  return mark;
}

// Every event claims the device_id "forged". The final check expects the stored DeviceID to be the
// sending device's, so the server must replace it.
std::string BatchBody(int device, int batch) {
  std::string body = "[";
  for (int i = 0; i < kBatchSize; ++i) {
    char message[48];
    std::snprintf(message, sizeof message, "%d.%d.%d", device, batch, i);
    body += std::string(i ? "," : "") + "{\"message\":\"" + message + "\",\"type\":\"t\",\"device_id\":\"forged\"}";
  }
  return body + "]";
}

struct DeviceRun {
  std::string id;
  std::string token;
  std::vector<int> accepted;       // batches answered 200, in order
  std::atomic<int> attempted = 0;  // batches sent so far; kBatches + 1 once the client is done
};

class Concurrency : public Serving {
 protected:
  // Records a reply outside what a client may get; checked at the end.
  void Unexpected(const std::string& what, const std::optional<HttpReply>& reply) {
    std::lock_guard hold(unexpected_mu);
    unexpected.push_back(what + ": " + (reply ? std::to_string(reply->status) + " " + reply->body : "no reply"));
  }
  // Sends and returns the status, or 0 (after recording it) when the reply is not one of `allowed`.
  int Expect(const std::string& what, std::initializer_list<int> allowed, const std::string& path,
             const std::string& token, const std::optional<std::string>& body = std::nullopt,
             std::string* reply_body = nullptr) {
    // TrySend may return no reply at all, which is recorded as unexpected.
    auto reply = TrySend(url(path), token, body);
    if (reply && std::find(allowed.begin(), allowed.end(), reply->status) != allowed.end()) {
      if (reply_body) *reply_body = reply->body;
      return reply->status;
    }
    Unexpected(what, reply);
    return 0;
  }

  void RunDevice(int d) {
    DeviceRun& run = devices[d];
    std::string body;
    char id[65];
    // The IDs are d+1 as zero-padded 64-digit hex, distinct for each device.
    std::snprintf(id, sizeof id, "%064x", d + 1);
    run.id = id;
    // If enrollment fails, the token stays empty, the upload loop is skipped, and the final check
    // reports the device.
    if (Expect("enroll", {200}, "/v1/activate", "",
               "{\"device_id\":\"" + run.id + "\",\"hostname\":\"h\",\"os\":\"darwin\",\"arch\":\"arm64\"}", &body)) {
      server::ActivationResponse response;
      if (secure::DecodeLenient(body, response)) run.token = response.Token;
    }
    // The counter rises even when enrollment fails, so RunPermits never waits forever.
    enrolled.fetch_add(1);
    enrolled.notify_all();
    bool may_be_revoked = d < kRevoked;
    for (int b = 0; b < kBatches && !run.token.empty(); ++b) {
      // Only devices 0 and 1 may see 403, once revoked, and every other device must always get
      // 200.
      int status = Expect("events", may_be_revoked ? std::initializer_list<int>{200, 403} : std::initializer_list<int>{200},
                          "/v1/events", run.token, BatchBody(d, b));
      if (status == 200) run.accepted.push_back(b);
      if (b % 5 == 0) {
        Expect("definitions", may_be_revoked ? std::initializer_list<int>{200, 403} : std::initializer_list<int>{200},
               "/v1/definitions", run.token);
      }
      run.attempted.store(b + 1);
      run.attempted.notify_all();
    }
    // The final store also wakes the revoker when a device never uploaded, since its wait
    // condition is then met.
    run.attempted.store(kBatches + 1);
    run.attempted.notify_all();
  }

  void RunRevoker() {
    for (int d = 0; d < kRevoked; ++d) {
      // Waits until device d has sent five batches, then revokes it while it keeps uploading.
      for (int seen = devices[d].attempted.load(); seen < kRevokeAfterBatch; seen = devices[d].attempted.load()) {
        devices[d].attempted.wait(seen);
      }
      Expect("revoke", {200}, "/v1/admin/revoke", admin, "{\"device_id\":\"" + devices[d].id + "\"}");
    }
  }

  // Every snapshot shows whole batches, each device's in the order it sent them.
  void RunStatusPoller() {
    for (int poll = 0; poll < kStatusPolls; ++poll) {
      std::string body;
      if (!Expect("status", {200}, "/v1/admin/status", admin, std::nullopt, &body)) continue;
      server::StatusReply status;
      auto events = secure::DecodeLenient(body, status) ? status.Events.value_or(std::vector<server::Event>{})
                                                        : std::vector<server::Event>{};
      std::vector<Mark> last(kDevices, Mark{});
      // A snapshot must never exceed the log's cap.
      bool consistent = events.size() <= kMaxEvents;
      for (const auto& event : events) {
        Mark mark = ParseMark(event.Message);
        if (mark.device < 0 || mark.device >= kDevices) {
          consistent = false;
          break;
        }
        Mark& previous = last[mark.device];
        // Each event must continue its batch or begin a later batch after finishing the last one,
        // so batches rejected with 403 may be missing. Each batch holds 10 events and the cap of
        // 1000 is a multiple of 10, so trimming drops whole batches and even the oldest kept event
        // starts at index 0.
        bool next_in_batch = mark.batch == previous.batch && mark.index == previous.index + 1;
        bool starts_later_batch = mark.batch > previous.batch && mark.index == 0 &&
                                  (previous.batch < 0 || previous.index == kBatchSize - 1);
        consistent = consistent && (next_in_batch || starts_later_batch);
        previous = mark;
      }
      if (!consistent) Unexpected("status snapshot not consistent", HttpReply{200, "", {}, body});
    }
  }

  void RunPermits() {
    // Waits for every device to reach enrollment, so all IDs are set before permits are asked for.
    for (int seen = enrolled.load(); seen < kDevices; seen = enrolled.load()) enrolled.wait(seen);
    for (int i = 0; i < kPermits; ++i) {
      // Cycles through all devices, revoked ones included, and every permit must succeed.
      const std::string& id = devices[i % kDevices].id;
      Expect("maintenance", {200}, "/v1/admin/maintenance", admin,
             "{\"device_id\":\"" + id + "\",\"action\":\"uninstall\"}");
    }
  }

  void RunPublisher(int p) {
    for (int i = 0; i < kPublishesEach; ++i) {
      // Publisher 0 sends 2, 4, 6, 8, 10 and publisher 1 sends 3, 5, 7, 9, 11. Interleaving makes
      // some sends lose, with 409 while the other holds the lock or 400 once a higher sequence is
      // out.
      uint64_t sequence = 2 + static_cast<uint64_t>(i * kPublishers + p);
      std::string body;
      int status = Expect("publish", {200, 400, 409}, "/v1/admin/definitions", admin, DefinitionsBody(sequence), &body);
      if (status == 400 && body != "{\"error\":\"sequence must increase\"}\n") Unexpected("publish", HttpReply{400, "", {}, body});
      if (status == 409 && body != "{\"error\":\"publisher busy\"}\n") Unexpected("publish", HttpReply{409, "", {}, body});
      if (status == 200) {
        // The mutex is taken because both publisher threads update the highest value.
        std::lock_guard hold(unexpected_mu);
        highest_published = std::max(highest_published, sequence);
      }
    }
  }

  std::string admin;
  DeviceRun devices[kDevices];
  std::atomic<int> enrolled = 0;
  std::mutex unexpected_mu;
  std::vector<std::string> unexpected;
  uint64_t highest_published = 1;
};

TEST_F(Concurrency, ManyClientsAndExactTotals) {
  // Seeding first gives the devices' definitions fetches something to serve with 200.
  ASSERT_EQ(Velko({"seed", "-data", data}).status, 0);
  Start();
  admin = adminToken();
  std::vector<std::thread> clients;
  for (int d = 0; d < kDevices; ++d) clients.emplace_back([this, d] { RunDevice(d); });
  clients.emplace_back([this] { RunRevoker(); });
  clients.emplace_back([this] { RunStatusPoller(); });
  clients.emplace_back([this] { RunPermits(); });
  for (int p = 0; p < kPublishers; ++p) clients.emplace_back([this, p] { RunPublisher(p); });
  for (auto& client : clients) client.join();
  // Failures collected by the client threads are reported here on the test thread.
  for (const auto& what : unexpected) ADD_FAILURE() << what;
  // The server is stopped before the state is read, so the file is final.
  Stop();

  auto state = LoadState(data);
  auto events = state.Events.value_or(std::vector<server::Event>{});
  size_t total = 0;
  for (int d = 0; d < kDevices; ++d) {
    ASSERT_FALSE(devices[d].token.empty()) << "device " << d << " did not enroll";
    EXPECT_EQ(state.Devices->at(devices[d].id).Revoked, d < kRevoked);
    total += devices[d].accepted.size() * kBatchSize;
  }
  // The log must hold exactly the accepted events, 10 per accepted batch, capped at 1000.
  ASSERT_EQ(events.size(), std::min(total, kMaxEvents)) << total << " events accepted";

  // Trimming drops the oldest events of the log, so each device keeps the newest of what it sent.
  std::vector<std::vector<Mark>> kept(kDevices);
  for (const auto& event : events) {
    Mark mark = ParseMark(event.Message);
    ASSERT_TRUE(mark.device >= 0 && mark.device < kDevices) << event.Message;
    // Every stored event carries the sending device's ID instead of the forged one.
    EXPECT_EQ(event.DeviceID, devices[mark.device].id);
    kept[mark.device].push_back(mark);
  }
  for (int d = 0; d < kDevices; ++d) {
    std::vector<Mark> sent;
    for (int b : devices[d].accepted) {
      for (int i = 0; i < kBatchSize; ++i) sent.push_back({d, b, i});
    }
    ASSERT_LE(kept[d].size(), sent.size());
    // Each device's kept events must be the newest tail of its accepted events, in the order sent.
    EXPECT_TRUE(std::equal(kept[d].begin(), kept[d].end(), sent.end() - static_cast<ptrdiff_t>(kept[d].size())))
        << "device " << d << " does not keep the newest of its accepted events in order";
  }
  // The served definitions must carry the highest sequence any publisher got 200 for.
  EXPECT_EQ(VerifiedPublication<model::Definitions>(data, "definitions.json", "definitions").Sequence,
            highest_published);
}

}  // namespace
}  // namespace velko::test
