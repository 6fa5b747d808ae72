// The cost of one state change on a full registry, next to the floor of any
// durable whole-file replacement; and the cost of authenticating a device.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "server/server.h"

namespace {

using namespace velko;

// One server whose data directory holds 10000 devices and 1000 events, shared by all three
// benchmarks through Fixture.
struct FullServer {
  std::string dir;
  std::unique_ptr<server::Server> server;
  std::string token;

  FullServer() {
    char pattern[] = "/tmp/velko-bench-XXXXXX";
    // mkdtemp replaces the Xs in place and creates a uniquely named directory, so concurrent runs
    // do not collide.
    dir = mkdtemp(pattern);
    server::Init(dir + "/data").value();
    server = server::Server::Open(dir + "/data").value();
    std::lock_guard hold(server->mu);
    // All records are added in one mutate call while mu is held.
    server->mutate([&](server::State& s) -> Result<void> {
      for (int i = 0; i < 10000; ++i) {
        char id[65];
        // Zero-padded to 64 hex digits; the same text is the device id and the input to its stored
        // hash.
        snprintf(id, sizeof id, "%064x", i);
        (*s.Devices)[id] = server::Device{id, secure::Hash(id), "host-" + std::to_string(i), "windows", "amd64",
                                          "1.2.3", secure::Instant::Now(), false};
      }
      s.Events.emplace();
      for (int i = 0; i < 1000; ++i) {
        s.Events->push_back({"scanner", "detected a test file", "high", secure::Instant::Now(), std::string(64, 'a'),
                             "detection", "C:\\Users\\someone\\Downloads\\file-" + std::to_string(i) + ".exe",
                             "EICAR-Test-File", std::string(64, 'b'), "quarantined", "details"});
      }
      return {};
    }).value();
    char last[65];
    // Device 9999's id, rebuilt the same way as in the loop.
    snprintf(last, sizeof last, "%064x", 9999);
    token = std::string(last) + "." + last;  // the secret whose digest the fixture stored
  }
  ~FullServer() { std::filesystem::remove_all(dir); }
};

FullServer& Fixture() {
  // Built on first use and kept for the whole process, so state written by BM_Mutate stays for the
  // later benchmarks and the file sizes they read.
  static FullServer fixture;
  return fixture;
}

void BM_Mutate(benchmark::State& state) {
  auto& fixture = Fixture();
  for (auto _ : state) {
    std::lock_guard hold(fixture.server->mu);
    // An empty event list: the timed work is appendEvents on the full registry, under the same
    // lock the server uses.
    fixture.server->appendEvents({}).value();
  }
  // Bytes are iterations times the current size of state.json.
  state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(fixture.dir + "/data/state.json"));
}

// The floor: the same number of bytes to a new file, fsync, rename, directory fsync.
void BM_DurableReplaceFloor(benchmark::State& state) {
  auto& fixture = Fixture();
  std::string bytes(std::filesystem::file_size(fixture.dir + "/data/state.json"), 'x');
  std::string target = fixture.dir + "/floor.json", temporary = fixture.dir + "/.floor";
  for (auto _ : state) {
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) state.SkipWithError("write");
    fsync(fd);
    close(fd);
    rename(temporary.c_str(), target.c_str());
    // Fsyncing the directory makes the rename itself durable, not only the file contents.
    int dir = open(fixture.dir.c_str(), O_RDONLY | O_DIRECTORY);
    fsync(dir);
    close(dir);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_AuthenticateDevice(benchmark::State& state) {
  auto& fixture = Fixture();
  http::Request request;
  request.headers.Set("Authorization", "Bearer " + fixture.token);
  for (auto _ : state) {
    std::lock_guard hold(fixture.server->mu);
    benchmark::DoNotOptimize(fixture.server->device(request));
  }
  // Checked once after the loop, outside timing, so a token that does not authenticate is reported
  // instead of a rejection being timed.
  if (!fixture.server->device(request)) state.SkipWithError("the fixture token did not authenticate");
}

// Each iteration waits on fsync, so at least two seconds are run to gather enough iterations.
BENCHMARK(BM_Mutate)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_DurableReplaceFloor)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_AuthenticateDevice)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
