#include "engine/engine.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "secure/secure.h"

namespace velko::engine {

namespace {

constexpr size_t kMaxRules = 10000;
constexpr size_t kMaxIDBytes = 128;
constexpr size_t kMaxNameBytes = 256;
constexpr size_t kDigestBytes = 32;
constexpr size_t kMinPatternBytes = 8;
constexpr size_t kMaxPatternBytes = 1024;
constexpr size_t kMaxPatterns = 1024;

std::string ToLowerASCII(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; });
  return lower;
}

Result<void> AddDigest(Engine& engine, const model::Rule& rule) {
  auto digest = secure::HexDecode(rule.SHA256);
  if (!digest || digest->size() != kDigestBytes) return Fail("invalid SHA256 in " + rule.ID);
  // Digests with the same value replace each other: the later rule wins.
  engine.hashes.insert_or_assign(ToLowerASCII(rule.SHA256), rule);
  return {};
}

Result<void> AddPattern(Engine& engine, const model::Rule& rule) {
  // Hex text of the wrong length is refused before decoding; the message is the same.
  if (rule.Hex.size() < 2 * kMinPatternBytes || rule.Hex.size() > 2 * kMaxPatternBytes)
    return Fail("invalid pattern in " + rule.ID + " (8..1024 bytes)");
  auto data = secure::HexDecode(rule.Hex);
  if (!data) return Fail("invalid pattern in " + rule.ID + " (8..1024 bytes)");
  // The text is judged before the count, so a bad pattern is named even past the limit.
  if (engine.patterns.size() == kMaxPatterns) return Fail("at most 1024 byte patterns");
  engine.overlap = std::max(engine.overlap, static_cast<int64_t>(data->size()) - 1);
  engine.patterns.push_back(Pattern{rule, std::move(*data)});
  return {};
}

}  // namespace

Result<Engine> New(const model::Definitions& defs) {
  static const std::vector<model::Rule> kNoRules;
  const std::vector<model::Rule>& rules = defs.Rules ? *defs.Rules : kNoRules;
  if (defs.Sequence == 0 || rules.size() > kMaxRules) return Fail("invalid sequence or rule count");

  Engine engine;
  std::unordered_set<std::string_view> ids;  // views into defs, which outlives this call
  ids.reserve(rules.size());
  for (const model::Rule& rule : rules) {
    if (rule.ID.empty() || rule.ID.size() > kMaxIDBytes || rule.Name.empty() || rule.Name.size() > kMaxNameBytes ||
        !ids.insert(rule.ID).second)
      return Fail("invalid or duplicate rule ID/name");
    if (rule.SHA256.empty() == rule.Hex.empty())
      return Fail("rule " + rule.ID + " needs exactly one SHA256 or hex pattern");
    auto added = rule.SHA256.empty() ? AddPattern(engine, rule) : AddDigest(engine, rule);
    if (!added) return std::unexpected(std::move(added.error()));
  }
  return engine;
}

}  // namespace velko::engine
