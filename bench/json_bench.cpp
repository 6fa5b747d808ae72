// Throughput of the JSON codec on a state document of 10000 devices and 1000 events,
// against simdjson's DOM parse and a plain memcpy of the same bytes.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "secure/json.h"

namespace {

using velko::secure::Instant;

// Equivalents of the server's persisted records, with every field set.
struct Device {
  std::string id, token_hash, hostname, os, arch, version;
  Instant last_seen;
  bool revoked = false;
};

struct Event {
  std::string program, message, level;
  Instant time;
  std::string device_id, type, path, name, sha256, action, detail;
};

struct State {
  std::optional<std::map<std::string, Device>> devices;
  std::optional<std::vector<Event>> events;
};

}  // namespace

namespace velko::secure {
// Each table pairs a JSON key with a member pointer for the secure codec to read. token_hash is
// the only Device member registered through omit_empty, and MakeState always gives it 64
// characters.
template <>
inline constexpr auto json_fields<Device> = std::tuple{
    field("id", &Device::id),           omit_empty("token_hash", &Device::token_hash),
    field("hostname", &Device::hostname), field("os", &Device::os),
    field("arch", &Device::arch),       field("version", &Device::version),
    field("last_seen", &Device::last_seen), field("revoked", &Device::revoked)};

// Every string member except type is registered through omit_empty; MakeState fills all of them,
// so none is empty here.
template <>
inline constexpr auto json_fields<Event> = std::tuple{
    omit_empty("program", &Event::program),   omit_empty("message", &Event::message),
    omit_empty("level", &Event::level),       field("time", &Event::time),
    omit_empty("device_id", &Event::device_id), field("type", &Event::type),
    omit_empty("path", &Event::path),         omit_empty("name", &Event::name),
    omit_empty("sha256", &Event::sha256),     omit_empty("action", &Event::action),
    omit_empty("detail", &Event::detail)};

template <>
inline constexpr auto json_fields<State> =
    std::tuple{field("devices", &State::devices), field("events", &State::events)};
}  // namespace velko::secure

namespace {

// Builds deterministic 64-character lowercase hex text. Each character advances seed by one linear
// congruential step and takes bits 16 to 19, so the same seed always gives the same text and the
// document is identical on every run.
std::string Hex64(unsigned seed) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(64, '0');
  for (size_t i = 0; i < text.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    text[i] = kHex[(seed >> 16) & 15];
  }
  return text;
}

State MakeState() {
  // Both optionals are engaged at construction so the loops below can dereference them.
  State state{std::map<std::string, Device>{}, std::vector<Event>{}};
  const Instant seen{1735689600, 123'456'789, 0};
  // Ids come from Hex64(i) and token hashes from Hex64(i + 100000). Every seventh device (1429 of
  // the 10000) is revoked, and versions cycle from 1.2.0 to 1.2.99.
  for (unsigned i = 0; i < 10000; ++i) {
    Device device{Hex64(i), Hex64(i + 100000), "host-" + std::to_string(i) + ".corp.example", "linux", "amd64",
                  "1.2." + std::to_string(i % 100), seen.Add(i), i % 7 == 0};
    state.devices->emplace(device.id, std::move(device));
  }
  for (unsigned i = 0; i < 1000; ++i) {
    // Each message holds '&', '<' and '>', so whatever the encoder does with those characters is
    // paid on all 1000 events.
    state.events->push_back(Event{"velko-agent", "Threat detected & quarantined: <Trojan.Generic> in download",
                                  "warning", seen.Add(i, 1000), Hex64(i), "detection",
                                  "/home/user/Downloads/setup-" + std::to_string(i) + ".exe",
                                  "Trojan.Generic", Hex64(i + 5000), "quarantine",
                                  "rule r" + std::to_string(i) + " matched at offset 4096"});
  }
  return state;
}

const std::string& StateText() {
  // Built once, on the first call. main calls this before running any benchmark, so neither
  // building nor encoding the document is timed in the decode, simdjson or memcpy runs.
  static const std::string text = *velko::secure::EncodeIndented(MakeState());
  return text;
}

void BM_EncodeIndented(benchmark::State& run) {
  // The record is built outside the timed loop, so only encoding is measured.
  const State state = MakeState();
  size_t bytes = 0;
  for (auto _ : run) {
    auto text = velko::secure::EncodeIndented(state);
    // Encoding is deterministic, so the last text's size stands for every iteration when bytes
    // processed are reported below.
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  run.SetBytesProcessed(static_cast<int64_t>(run.iterations() * bytes));
}
BENCHMARK(BM_EncodeIndented)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);

void BM_DecodeLenient(benchmark::State& run) {
  const std::string& text = StateText();
  for (auto _ : run) {
    // A fresh, empty State each iteration, so every decode starts from an empty record; this
    // allocation stays inside the timed region.
    auto state = std::make_unique<State>();
    if (!velko::secure::DecodeLenient(text, *state)) run.SkipWithError("decode failed");
    benchmark::DoNotOptimize(state);
    run.PauseTiming();  // freeing the records is not decoding
    state.reset();
    run.ResumeTiming();
  }
  run.SetBytesProcessed(static_cast<int64_t>(run.iterations() * text.size()));
}
BENCHMARK(BM_DecodeLenient)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);

void BM_SimdjsonDom(benchmark::State& run) {
  // simdjson requires padding after its input, so the text is copied once into a padded buffer.
  // The parser is reused so its internal buffers are allocated once, not per iteration.
  const simdjson::padded_string text(StateText());
  simdjson::dom::parser parser;
  for (auto _ : run) {
    auto document = parser.parse(text);
    if (document.error()) run.SkipWithError("simdjson parse failed");
    benchmark::DoNotOptimize(document);
  }
  run.SetBytesProcessed(static_cast<int64_t>(run.iterations() * text.size()));
}
BENCHMARK(BM_SimdjsonDom)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);

void BM_Memcpy(benchmark::State& run) {
  const std::string& text = StateText();
  // The destination is allocated once, outside the loop. DoNotOptimize and ClobberMemory keep the
  // compiler from dropping the copy.
  std::string copy(text.size(), '\0');
  for (auto _ : run) {
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  run.SetBytesProcessed(static_cast<int64_t>(run.iterations() * text.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);

// Keeps each benchmark's median throughput (the machine is shared, so single runs are
// noisy) so that the ratios can be printed at the end.
class ThroughputReporter : public benchmark::ConsoleReporter {
 public:
  // Called with each benchmark's runs. Iteration runs and the median aggregate are recorded, and
  // other aggregates are skipped. They are keyed by function name, such as BM_DecodeLenient, which
  // PrintRatio looks up.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      if (auto counter = run.counters.find("bytes_per_second"); counter != run.counters.end()) {
        throughput_[run.run_name.function_name] = counter->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints nothing when either benchmark did not run (for instance when filtered out by
  // --benchmark_filter) or when the denominator is zero. For example, decoding at 500 MB/s against
  // simdjson at 2000 MB/s prints 0.250x. The goal is only printed, never checked.
  void PrintRatio(const char* label, const char* numerator, const char* denominator, double goal) const {
    auto a = throughput_.find(numerator), b = throughput_.find(denominator);
    if (a == throughput_.end() || b == throughput_.end() || b->second == 0) return;
    const double ratio = a->second / b->second;
    std::printf("%-28s %.3fx (goal >= %.2fx)\n", label, ratio, goal);
  }

 private:
  // Bytes per second, by benchmark function name.
  std::map<std::string, double> throughput_;
};

}  // namespace

int main(int argc, char** argv) {
  // Consumes the benchmark library's own flags from argv before anything runs.
  benchmark::Initialize(&argc, argv);
  std::printf("state document: %zu bytes\n", StateText().size());
  ThroughputReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Ratios are printed after all benchmarks finish, and main returns 0 whether or not a goal is
  // met.
  reporter.PrintRatio("decode / simdjson DOM:", "BM_DecodeLenient", "BM_SimdjsonDom", 0.25);
  reporter.PrintRatio("indented encode / memcpy:", "BM_EncodeIndented", "BM_Memcpy", 0.05);
  benchmark::Shutdown();
  return 0;
}
