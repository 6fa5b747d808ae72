/*
 * Supplies helpers for the end-to-end tests: curl runs as a child process and its -i output is
 * parsed into an HttpReply. Other helpers build request bodies and release binaries. Serving
 * starts the velko binary on a fresh local port, waits for its first output line and then for the
 * port to accept, and only then sets base. Get, Post and Enroll build their URLs through url, so
 * they come after Start.
 */
#include "e2e.h"

#include <signal.h>

#include <algorithm>
#include <filesystem>

namespace velko::test {

namespace {

// The head ends at the first blank line; the status is the three digits after the first space,
// header names are lower-cased and a repeated header keeps its last value. Output with no blank
// line yields an empty default reply.
HttpReply ParseCurlOutput(const ProcessResult& result) {
  HttpReply reply;
  auto head_end = result.out.find("\r\n\r\n");
  if (head_end == std::string::npos) return reply;
  std::string head = result.out.substr(0, head_end);
  reply.body = result.out.substr(head_end + 4);
  size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  auto space = status_line.find(' ');
  reply.protocol = status_line.substr(0, space);
  // For "HTTP/1.1 206 Partial Content", protocol becomes "HTTP/1.1" and status 206.
  reply.status = std::stoi(status_line.substr(space + 1, 3));
  while (line_end != std::string::npos) {
    size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    reply.headers[name] = value;
  }
  return reply;
}

ProcessResult RunCurl(std::vector<std::string> args, const std::string& stdin_text = "") {
  // -i puts the response head in the output for the parser. The empty Expect header stops curl
  // asking for 100 Continue, so no interim head comes before the real one.
  args.insert(args.begin(), {"curl", "-sS", "-i", "-H", "Expect:"});
  return RunProcess(args, stdin_text);
}

}  // namespace

// A failed curl run is reported as a test failure but is still parsed, which gives a default
// reply.
HttpReply Curl(std::vector<std::string> args) {
  auto result = RunCurl(std::move(args));
  EXPECT_EQ(result.status, 0) << result.err;
  return ParseCurlOutput(result);
}

// Unlike Curl, a curl failure such as a refused or cut connection gives nullopt, so callers can
// tell no reply apart from an HTTP error; --max-time bounds a hung request at 60 seconds.
std::optional<HttpReply> TrySend(const std::string& url, const std::string& token,
                                 const std::optional<std::string>& body) {
  std::vector<std::string> args = {"--max-time", "60", url};
  if (!token.empty()) args.insert(args.begin(), {"-H", "Authorization: Bearer " + token});
  // An empty stdin would end the request early, so an empty body goes on the command line.
  if (body) args.insert(args.begin(), {"--data-binary", body->empty() ? "" : "@-"});
  auto result = RunCurl(std::move(args), body.value_or(""));
  if (result.status != 0) return std::nullopt;
  return ParseCurlOutput(result);
}

std::string DefinitionsBody(uint64_t sequence) {
  model::Definitions defs;
  defs.Sequence = sequence;
  defs.Created = secure::Instant::Now();
  defs.Expires = defs.Created.Add(86400);
  // A single rule; the definitions expire 86400 seconds, one day, after creation.
  defs.Rules = std::vector<model::Rule>{{"r1", "Rule one", std::string(64, 'a'), ""}};
  return secure::EncodeCompact(defs).value();
}

void WriteReleaseBinaries(const std::string& dist, const std::string& tag, size_t size) {
  const char* names[] = {"velko-linux-amd64",       "velko-linux-arm64",  "velko-windows-amd64.exe",
                         "velko-windows-arm64.exe", "velko-darwin-amd64", "velko-darwin-arm64"};
  std::filesystem::create_directories(dist);
  for (int p = 0; p < 6; ++p) {
    std::string head = tag + " " + names[p];
    // Each file starts with the tag and its own name and is padded with a different letter per
    // platform, so the six digests differ. The padding is clipped to zero when the head is already
    // longer than size.
    WriteFileText(dist + "/" + names[p], head + std::string(size - std::min(size, head.size()), static_cast<char>('a' + p)));
  }
}

void Serving::SetUp() { InitializedDir::SetUp(); }

void Serving::TearDown() {
  if (server && server->Wait(0) < 0) Stop();
}

// A new free port is taken on every start, so a restart after a kill does not depend on the old
// port being released.
void Serving::Start(std::vector<std::string> extra) {
  port = FreePort();
  std::vector<std::string> args = {VelkoBinary(), "serve", "-data", data, "-listen", "127.0.0.1:" + std::to_string(port)};
  args.insert(args.end(), extra.begin(), extra.end());
  server = std::make_unique<Background>(args);
  startup_line = server->WaitForLine();
  ASSERT_FALSE(startup_line.empty()) << server->Stderr();
  ASSERT_TRUE(WaitForPort(port)) << server->Stderr();
  base = "http://127.0.0.1:" + std::to_string(port);
}

// SIGTERM must end the server with status 0, a clean shutdown.
void Serving::Stop() {
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0) << server->Stderr();
}

HttpReply Serving::Get(const std::string& path, const std::string& token) {
  std::vector<std::string> args = {url(path)};
  if (!token.empty()) args.insert(args.begin(), {"-H", "Authorization: Bearer " + token});
  return Curl(args);
}

HttpReply Serving::Post(const std::string& path, const std::string& body, const std::string& token) {
  TempDir scratch;
  // The body goes through a file, so curl sends its exact bytes. The scratch directory lives until
  // Curl returns.
  WriteFileText(scratch / "body", body);
  std::vector<std::string> args = {"--data-binary", "@" + (scratch / "body"), url(path)};
  if (!token.empty()) args.insert(args.begin(), {"-H", "Authorization: Bearer " + token});
  return Curl(args);
}

std::string Serving::Enroll(const std::string& device_id, const std::string& hostname) {
  auto reply = Post("/v1/activate", "{\"device_id\":\"" + device_id + "\",\"hostname\":\"" + hostname +
                                        "\",\"os\":\"linux\",\"arch\":\"amd64\",\"version\":\"1.0\"}");
  EXPECT_EQ(reply.status, 200) << reply.body;
  // The token is cut out by text search rather than by decoding the JSON. It runs from just after
  // the 9 characters of "token":" up to the next quote, and is empty when the key is absent.
  auto start = reply.body.find("\"token\":\"");
  if (start == std::string::npos) return "";
  start += 9;
  return reply.body.substr(start, reply.body.find('"', start) - start);
}

}  // namespace velko::test
