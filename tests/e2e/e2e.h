#pragma once
// Shared pieces of the end-to-end tests, which drive the built velko-server binary.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace velko::test {

// Permission bits of a file, not following links.
inline int Mode(const std::string& path) {
  struct stat info{};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

inline ProcessResult Velko(std::vector<std::string> args, const std::string& cwd = "") {
  args.insert(args.begin(), VelkoBinary());
  return RunProcess(args, "", cwd);
}

// A data directory made by `init` in a fresh temporary directory.
class InitializedDir : public ::testing::Test {
 protected:
  void SetUp() override {
    auto result = Velko({"init", "-data", data});
    ASSERT_EQ(result.status, 0) << result.err;
  }
  std::string file(const std::string& name) const { return data + "/" + name; }

  TempDir temp;
  std::string data = temp / "data";
};

}  // namespace velko::test

#include "model/model.h"
#include "secure/secure.h"
#include "server/records.h"

namespace velko::test {

// Reads an envelope file and verifies it under the updates key that trust.json pins.
template <class T>
T VerifiedPublication(const std::string& data, const std::string& file, const std::string& kind) {
  secure::Trust trust;
  secure::Envelope envelope;
  T record;
  auto trusted = secure::ReadJSON(data + "/trust.json", trust);
  EXPECT_TRUE(trusted) << trusted.error().message();
  auto read = secure::ReadJSON(data + "/" + file, envelope);
  EXPECT_TRUE(read) << read.error().message();
  auto verified = secure::Verify(kind, envelope, trust.Updates, record);
  EXPECT_TRUE(verified) << verified.error().message();
  return record;
}

// The compact JSON of a one-rule definitions record, valid for a day from now.
std::string DefinitionsBody(uint64_t sequence);

// Writes the six client binaries of a release into dist: `size` bytes each, told
// apart by platform and by `tag`, so that each tag makes new artifacts.
void WriteReleaseBinaries(const std::string& dist, const std::string& tag, size_t size);

// Reads "state.json" of a data directory; a failure to load fails the test.
inline server::State LoadState(const std::string& data) {
  server::State state;
  auto read = secure::ReadJSON(data + "/state.json", state);
  EXPECT_TRUE(read) << read.error().message();
  return state;
}

}  // namespace velko::test

namespace velko::test {

struct HttpReply {
  int status = 0;
  std::string protocol;                        // "HTTP/1.1", "HTTP/2"
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
  }
};

// Runs curl (quiet, with the response head) and parses its answer.
HttpReply Curl(std::vector<std::string> args);
// One request to a server that may be gone: no reply when curl got no complete answer.
// A body, when given, is POSTed unchanged. Safe to call from many threads at once.
std::optional<HttpReply> TrySend(const std::string& url, const std::string& token = "",
                                 const std::optional<std::string>& body = std::nullopt);

// A freshly initialised data directory served by `velko-server serve` on a free loopback port.
class Serving : public InitializedDir {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts the server; extra flags are added to the command line.
  void Start(std::vector<std::string> extra = {});
  // Stops it with SIGTERM and expects a clean exit.
  void Stop();
  std::string url(const std::string& path) const { return base + path; }
  std::string adminToken() const { return ReadFileText(file("admin.token")); }
  HttpReply Get(const std::string& path, const std::string& token = "");
  HttpReply Post(const std::string& path, const std::string& body, const std::string& token = "");
  // Enrolls a device and returns its token.
  std::string Enroll(const std::string& device_id, const std::string& hostname = "host");

  uint16_t port = 0;
  std::string base;
  std::string startup_line;
  std::unique_ptr<Background> server;
};

}  // namespace velko::test
