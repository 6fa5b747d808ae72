// Validating a definitions record at every size limit, against decoding the same
// record from its JSON text: validation should cost less than the decoding before it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "engine/engine.h"
#include "model/model.h"
#include "network/network.h"
#include "secure/secure.h"

namespace {

using velko::model::Definitions;
using velko::model::Rule;

// Left-pads the number with `fill` to exactly `width` bytes, keeping texts unique.
std::string Padded(size_t number, size_t width, char fill) {
  std::string digits = std::to_string(number);
  return std::string(width - digits.size(), fill) + digits;
}

// 10000 rules (1024 of them 1024-byte patterns), 100000 domains and 100000
// networks, every text at its longest allowed length.
Definitions RecordAtLimits() {
  Definitions defs;
  defs.Sequence = 1;
  defs.Created = velko::secure::Instant::Now();
  defs.Expires = defs.Created;
  auto& rules = defs.Rules.emplace();
  for (size_t i = 0; i < 10000; ++i) {
    Rule rule{Padded(i, 128, 'i'), Padded(i, 256, 'n'), "", ""};
    if (i < 1024) {
      rule.Hex = Padded(i, 2048, 'A');
    } else {
      rule.SHA256 = Padded(i, 64, 'F');
    }
    rules.push_back(std::move(rule));
  }
  auto& domains = defs.BlockedDomains.emplace();
  for (size_t i = 0; i < 100000; ++i)
    domains.push_back(std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                      Padded(i, 61, 'd'));
  auto& networks = defs.BlockedNetworks.emplace();
  for (size_t i = 0; i < 100000; ++i) {
    std::string v4 = std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "." + std::to_string(i & 255);
    switch (i % 3) {
      case 0: networks.push_back("198." + v4 + "/24"); break;
      case 1: networks.push_back("2001:db8:" + std::to_string(i % 10000) + "::ffff:1234:5678/64"); break;
      default: networks.push_back("::ffff:10." + v4 + "/120"); break;
    }
  }
  return defs;
}

const Definitions& Record() {
  static const Definitions record = RecordAtLimits();
  return record;
}

const std::string& RecordText() {
  static const std::string text = [] {
    auto encoded = velko::secure::EncodeCompact(Record());
    if (!encoded) {
      std::fprintf(stderr, "encoding failed: %s\n", encoded.error().what());
      std::exit(1);
    }
    return *encoded;
  }();
  return text;
}

void Validate(benchmark::State& state) {
  const Definitions& defs = Record();
  for (auto _ : state) {
    auto engine = velko::engine::New(defs);
    auto policy = velko::network::Validate(defs);
    if (!engine || !policy) state.SkipWithError("the record at the limits was refused");
    benchmark::DoNotOptimize(engine);
  }
}

void Decode(benchmark::State& state) {
  const std::string& text = RecordText();
  for (auto _ : state) {
    Definitions defs;
    if (!velko::secure::DecodeLenient(text, defs)) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(defs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Console output as usual, remembering each benchmark's time for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")  // with repetitions, the median
        cpu_ms_[run.run_name.function_name] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> cpu_ms_;  // CPU time: steadier than wall time on a shared machine
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("validate", Validate)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("decode", Decode)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& cpu_ms = reporter.cpu_ms_;
  if (cpu_ms.contains("validate") && cpu_ms.contains("decode"))
    std::printf("record of %zu bytes, CPU time: validation %.1f ms, decoding %.1f ms, validation/decoding %.2f\n",
                RecordText().size(), cpu_ms["validate"], cpu_ms["decode"], cpu_ms["validate"] / cpu_ms["decode"]);
  benchmark::Shutdown();
  return 0;
}
