// Release publishing: the content-addressed artifact store and the signed manifest.
#include "secure/hash_file.h"
#include "server/server.h"

namespace velko::server {
namespace {

// 128 MiB per binary.
constexpr int64_t kMaxBinarySize = 134217728;
// Manifests expire 30 days after creation.
constexpr int64_t kReleaseLifetime = 30 * 86400;

struct Platform {
  const char* os;
  const char* arch;
};
// Every release needs all six builds; a missing file fails the whole release.
constexpr Platform kPlatforms[] = {{"linux", "amd64"},   {"linux", "arm64"},  {"windows", "amd64"},
                                   {"windows", "arm64"}, {"darwin", "amd64"}, {"darwin", "arm64"}};

// For example, windows/arm64 gives "velko-windows-arm64.exe" and linux/amd64 gives
// "velko-linux-amd64".
std::string BinaryName(const Platform& platform) {
  std::string name = std::string("velko-") + platform.os + "-" + platform.arch;
  if (std::string_view(platform.os) == "windows") name += ".exe";
  return name;
}

// Puts content into the store under its digest once; an existing file must hold the same content.
Result<void> StoreArtifact(const std::string& store_path, const std::string& digest, std::string_view content) {
  // If a file already sits at the path, its digest must equal the new one. A stored artifact is
  // never overwritten, and identical content is not written again.
  auto stored = secure::HashFile(store_path);
  if (stored) {
    if (*stored != digest) return Fail("immutable artifact digest mismatch");
    return {};
  }
  if (!stored.error().IsNotFound()) return Fail(stored.error());
  // Only a missing file leads to a write, made atomically with mode 0600.
  return secure::AtomicWrite(store_path, content, 0600);
}

}  // namespace

Result<void> Server::PublishRelease(const std::string& dist, const std::string& version, uint64_t sequence) {
  // Checked before anything is read: the version must be 1 to 64 bytes and the sequence at least
  // 1.
  if (version.empty() || version.size() > 64 || sequence == 0) {
    return Fail("version and positive sequence required");
  }

  secure::Envelope previous;
  // An existing manifest must verify against the pinned update key and carry a lower sequence. For
  // example, a published 7 refuses 7 and accepts 8. A missing file means a first release, and any
  // other read error stops.
  if (auto read = secure::ReadJSON(path("release.json"), previous); read) {
    model::Release published;
    if (auto verified = secure::Verify("release", previous, trust_.Updates, published); !verified) return verified;
    if (published.Sequence >= sequence) return Fail("release sequence must increase");
  } else if (!read.error().IsNotFound()) {
    return read;
  }

  model::Release release;
  release.Sequence = sequence;
  release.Version = version;
  release.Created = Instant::Now();
  release.Expires = release.Created.Add(kReleaseLifetime);
  release.Artifacts.emplace();
  for (const auto& platform : kPlatforms) {
    // One binary in memory at a time: the previous one is freed before the next read.
    auto content = secure::ReadFile(dist + "/" + BinaryName(platform), kMaxBinarySize + 1);
    if (!content) return Fail(content.error());
    if (content->empty() || static_cast<int64_t>(content->size()) > kMaxBinarySize) return Fail("invalid binary size");
    std::string digest = secure::Hash(*content);
    // Artifacts are stored first; release.json is replaced only after all six are stored and
    // signing succeeds.
    if (auto stored = StoreArtifact(path("artifacts") + "/" + digest, digest, *content); !stored) return stored;
    release.Artifacts->push_back({platform.os, platform.arch, digest, static_cast<int64_t>(content->size())});
  }

  auto envelope = secure::Sign("release", release, *updates_);
  if (!envelope) return Fail(envelope.error());
  return secure::WriteJSON(path("release.json"), *envelope);
}

}  // namespace velko::server
