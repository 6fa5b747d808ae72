// The data directory: initialisation and the server-mode open.
#include "server/server.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace velko::server {
namespace {

// These are the names Init refuses to overwrite. server.lock is not among them, because Init
// creates it itself before the check.
constexpr const char* kInitNames[] = {"state.json", "updates.key", "licenses.key", "admin.token", "trust.json"};

// Builds the path one element at a time, so every missing ancestor is created. EEXIST is ignored
// at each level, so an existing directory is accepted. The final stat catches a last element that
// exists but is not a directory, which is reported as ENOTDIR.
Result<void> MakeDirectory(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path path(dir);
  // Parents first, each created 0700 (before the umask) when missing.
  std::filesystem::path partial;
  for (const auto& element : path) {
    partial /= element;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return FailSystem("mkdir", partial.string(), errno);
  }
  struct stat info{};
  if (stat(dir.c_str(), &info) != 0) return FailSystem("stat", dir, errno);
  if (!S_ISDIR(info.st_mode)) return FailSystem("mkdir", dir, ENOTDIR);
  return {};
}

// Writes a fresh private key with mode 0600 and returns its public text, which Init pins in
// trust.json.
Result<std::string> WriteNewKey(const std::string& path) {
  auto key = secure::GenerateKey();
  if (!key) return Fail(key.error());
  if (auto written = secure::AtomicWrite(path, secure::KeyFileText(*key), 0600); !written) return Fail(written.error());
  return secure::PublicKeyText(*key);
}

}  // namespace

Result<void> Init(const std::string& dir) {
  if (auto made = MakeDirectory(dir); !made) return made;
  // Taking the lock before the existence checks stops two concurrent Inits from both passing them.
  auto held = lock(dir + "/server.lock");
  if (!held) return Fail(held.error());
  for (const char* name : kInitNames) {
    struct stat info{};
    std::string path = dir + "/" + name;
    // lstat is used so a dangling symlink counts as existing, and any error other than ENOENT also
    // refuses.
    if (lstat(path.c_str(), &info) == 0 || errno != ENOENT) {
      return Fail(std::string("initialization refused: ") + name + " exists or cannot be checked");
    }
  }
  // Files are written in a fixed order. If a step fails, the files already written stay, so a
  // later Init is refused.
  auto updates = WriteNewKey(dir + "/updates.key");
  if (!updates) return Fail(updates.error());
  auto licenses = WriteNewKey(dir + "/licenses.key");
  if (!licenses) return Fail(licenses.error());
  if (auto written = secure::AtomicWrite(dir + "/admin.token", secure::Random(), 0600); !written) return written;
  if (auto written = secure::WriteJSON(dir + "/trust.json", secure::Trust{*updates, *licenses}); !written) return written;
  // An empty map and an empty list, rather than nulls, encode as {} and [] and pass Open's Devices
  // check.
  State empty{std::map<std::string, Device>{}, std::vector<Event>{}};
  return secure::WriteJSON(dir + "/state.json", empty);
}

// The lock is taken first, so a missing or locked directory fails with the wrapped lock error
// before any file is read.
Result<std::unique_ptr<Server>> Server::Open(const std::string& dir) {
  auto held = lock(dir + "/server.lock");
  if (!held) return Fail(Error::Wrap("server data is already locked or unavailable: ", held.error()));
  std::unique_ptr<Server> server(new Server(dir));
  server->lock_ = std::move(*held);  // closed with `server` on every failure below

  if (auto read = secure::ReadJSON(server->path("state.json"), server->state_); !read) return Fail(read.error());
  if (auto read = secure::ReadJSON(server->path("trust.json"), server->trust_); !read) return Fail(read.error());
  auto updates = secure::ReadKey(server->path("updates.key"));
  if (!updates) return Fail(updates.error());
  auto licenses = secure::ReadKey(server->path("licenses.key"));
  if (!licenses) return Fail(licenses.error());
  // The token's own read error is not reported: anything but 64 bytes is invalid.
  auto token = secure::ReadFile(server->path("admin.token"), 65);
  // A missing token file fails the same way as a token of the wrong length.
  if (!token || token->size() != 64) return Fail("invalid admin token");
  // Only the digest of the token is kept in the server.
  server->adminHash_ = secure::Hash(*token);

  // A state without a devices map, such as "{}", is rejected here.
  if (!server->state_.Devices) return Fail("invalid server state");
  if (auto valid = server->trust_.Validate(); !valid) return Fail(valid.error());
  // Each private key must derive exactly the pinned public key, so swapped key files fail here.
  if (secure::PublicKeyText(*updates) != server->trust_.Updates ||
      secure::PublicKeyText(*licenses) != server->trust_.Licenses) {
    return Fail("signing keys do not match pinned trust");
  }
  server->updates_ = *updates;
  server->licenses_ = *licenses;
  return server;
}

}  // namespace velko::server
