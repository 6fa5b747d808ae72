#pragma once
// A real server on 127.0.0.1 and a libcurl client for the HTTP layer's tests.

#include <curl/curl.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/server.h"
#include "tests/support/support.h"

namespace velko::http::testing {

// A self-signed certificate for 127.0.0.1, made once for the whole test run.
struct TestCertificate {
  std::string cert_path, key_path;
};
const TestCertificate& Certificate();

// Listens on 127.0.0.1 with a free port and serves on a thread of its own until destroyed.
class TestServer {
 public:
  explicit TestServer(Options options, bool tls = false);
  ~TestServer();
  Server& server() { return server_; }
  uint16_t port() const { return server_.Port(); }
  std::string Url(const std::string& path) const;
  // Starts the shutdown and waits until Serve has returned.
  void Stop();

 private:
  bool tls_;
  Server server_;
  std::thread thread_;
};

struct FetchResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  long http_version = 0;  // CURL_HTTP_VERSION_1_1 or CURL_HTTP_VERSION_2_0
  long new_connections = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string Header(const std::string& name) const;  // "" when absent
  bool HasHeader(const std::string& name) const;
};

struct FetchOptions {
  std::string method = "GET";
  std::string body = {};
  std::vector<std::string> headers = {};  // "Name: value"
  long http_version = CURL_HTTP_VERSION_1_1;
};

// One libcurl handle; consecutive fetches reuse its connection when the server allows.
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  FetchResult Fetch(const std::string& url, const FetchOptions& options = {});

 private:
  CURL* curl_;
};

std::string Sha256Hex(const std::string& data);

}  // namespace velko::http::testing
