#include "e2e.h"

#include <signal.h>

namespace velko::test {

HttpReply Curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"curl", "-sS", "-i", "-H", "Expect:"});
  auto result = RunProcess(args);
  HttpReply reply;
  EXPECT_EQ(result.status, 0) << result.err;
  auto head_end = result.out.find("\r\n\r\n");
  if (head_end == std::string::npos) return reply;
  std::string head = result.out.substr(0, head_end);
  reply.body = result.out.substr(head_end + 4);
  size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  auto space = status_line.find(' ');
  reply.protocol = status_line.substr(0, space);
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

void Serving::SetUp() { InitializedDir::SetUp(); }

void Serving::TearDown() {
  if (server && server->Wait(0) < 0) Stop();
}

void Serving::Start(std::vector<std::string> extra) {
  port = FreePort();
  std::vector<std::string> args = {VELKO_BINARY, "serve", "-data", data, "-listen", "127.0.0.1:" + std::to_string(port)};
  args.insert(args.end(), extra.begin(), extra.end());
  server = std::make_unique<Background>(args);
  startup_line = server->WaitForLine();
  ASSERT_FALSE(startup_line.empty()) << server->Stderr();
  ASSERT_TRUE(WaitForPort(port)) << server->Stderr();
  base = "http://127.0.0.1:" + std::to_string(port);
}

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
  WriteFileText(scratch / "body", body);
  std::vector<std::string> args = {"--data-binary", "@" + (scratch / "body"), url(path)};
  if (!token.empty()) args.insert(args.begin(), {"-H", "Authorization: Bearer " + token});
  return Curl(args);
}

std::string Serving::Enroll(const std::string& device_id, const std::string& hostname) {
  auto reply = Post("/v1/activate", "{\"device_id\":\"" + device_id + "\",\"hostname\":\"" + hostname +
                                        "\",\"os\":\"linux\",\"arch\":\"amd64\",\"version\":\"1.0\"}");
  EXPECT_EQ(reply.status, 200) << reply.body;
  auto start = reply.body.find("\"token\":\"");
  if (start == std::string::npos) return "";
  start += 9;
  return reply.body.substr(start, reply.body.find('"', start) - start);
}

}  // namespace velko::test
