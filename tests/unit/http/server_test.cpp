/*
 * End-to-end tests of Server over real sockets. The ServerTest fixture builds Options whose router
 * serves fixed text, an echo of the request body, a file from a temporary directory and a
 * three-second handler. Each test starts a TestServer with these options and talks to it through
 * Client, raw sockets or the openssl command. Each Protocol pairs the version asked of curl with
 * the version expected back after ALPN.
 */
#include "http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>

#include "http/file_serving.h"
#include "http/router.h"
#include "http_test_support.h"

namespace velko::http {
namespace {

using namespace velko::http::testing;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBodyLimit = 1 << 20;

struct Protocol {
  const char* name;
  bool tls;
  long curl_version;
  long expect_version;
};
const Protocol kPlain{"plain HTTP/1.1", false, CURL_HTTP_VERSION_1_1, CURL_HTTP_VERSION_1_1};
const Protocol kTlsHttp1{"TLS HTTP/1.1", true, CURL_HTTP_VERSION_1_1, CURL_HTTP_VERSION_1_1};
const Protocol kTlsHttp2{"TLS h2", true, CURL_HTTP_VERSION_2TLS, CURL_HTTP_VERSION_2_0};

class ServerTest : public ::testing::Test {
 protected:
  Options MakeOptions() {
    // The handler captures the shared_ptr, so the router lives as long as the handler does.
    auto router = std::make_shared<Router>();
    router->Handle("GET", "/hello", [](const Request&, Response& response) { response.body = "hello\n"; });
    router->Handle("POST", "/echo", [](const Request& request, Response& response) {
      // The echo reports the size, body_too_large as 0 or 1, and the method, so tests can see what
      // the server handed to the handler.
      response.body = "size=" + std::to_string(request.body.size()) +
                      " too_large=" + std::to_string(request.body_too_large) + " method=" + request.method;
    });
    router->Handle("GET", "/file", [this](const Request& request, Response& response) {
      ServeFile(request, response, file_path_);
    });
    router->Handle("GET", "/slow", [this](const Request&, Response& response) {
      // The flag is set before the sleep, so the shutdown test knows the request is already inside
      // the handler.
      slow_started_ = true;
      std::this_thread::sleep_for(std::chrono::seconds(3));
      response.body = "done";
    });
    Options options;
    options.body_limit = kBodyLimit;
    options.handler = [router](const Request& request, Response& response) { (*router)(request, response); };
    return options;
  }

  void WriteFile(std::size_t size) {
    file_content_.resize(size);
    // The i / 4096 term shifts the pattern of each 4 KiB block, so a block sent at the wrong
    // offset changes the digest.
    for (std::size_t i = 0; i < size; ++i) file_content_[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    velko::test::WriteFileText(file_path_, file_content_);
  }

  velko::test::TempDir dir_;
  std::string file_path_ = dir_ / "file";
  std::string file_content_;
  std::atomic<bool> slow_started_{false};
};

// Connects to 127.0.0.1:port; -1 when refused.
int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(ServerTest, PlainKeepAliveAndHead) {
  TestServer server(MakeOptions());
  Client client;
  auto first = client.Fetch(server.Url("/hello"));
  ASSERT_EQ(first.code, CURLE_OK) << curl_easy_strerror(first.code);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "hello\n");
  EXPECT_EQ(first.Header("Content-Length"), "6");
  EXPECT_FALSE(first.Header("Date").empty());
  auto second = client.Fetch(server.Url("/hello"), {.method = "HEAD"});
  EXPECT_EQ(second.status, 200);
  // Zero new connections shows that the HEAD went over the connection kept alive by the first
  // fetch. The HEAD reply carries the GET's Content-Length of 6 with an empty body.
  EXPECT_EQ(second.new_connections, 0) << "the kept-alive connection was not reused";
  EXPECT_EQ(second.Header("Content-Length"), "6");
  EXPECT_EQ(second.body, "");
  auto missing = client.Fetch(server.Url("/nothing"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(missing.new_connections, 0);
}

TEST_F(ServerTest, TlsServesWhicheverProtocolAlpnChose) {
  TestServer server(MakeOptions(), /*tls=*/true);
  for (const auto& protocol : {kTlsHttp1, kTlsHttp2}) {
    SCOPED_TRACE(protocol.name);
    Client client;
    // Each protocol gets its own client and so its own handshake and ALPN choice. The lower-case
    // names work because Header ignores case.
    auto got = client.Fetch(server.Url("/hello"), {.http_version = protocol.curl_version});
    ASSERT_EQ(got.code, CURLE_OK) << curl_easy_strerror(got.code);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.http_version, protocol.expect_version);
    EXPECT_EQ(got.body, "hello\n");
    EXPECT_EQ(got.Header("content-length"), "6");
    auto head = client.Fetch(server.Url("/hello"), {.method = "HEAD", .http_version = protocol.curl_version});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("content-length"), "6");
    EXPECT_EQ(head.new_connections, 0);
    auto post = client.Fetch(server.Url("/echo"), {.method = "POST", .body = std::string(100 * 1024, 'x'),
                                                   .http_version = protocol.curl_version});
    EXPECT_EQ(post.body, "size=102400 too_large=0 method=POST");
  }
}

TEST_F(ServerTest, TlsRefusesOldProtocolVersions) {
  TestServer server(MakeOptions(), /*tls=*/true);
  // s_client exits non-zero when the handshake fails, so TLS 1.1 must fail, while TLS 1.2 with
  // ALPN http/1.1 must succeed and report that protocol.
  auto result = velko::test::RunProcess({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server.port()),
                                         "-tls1_1"});
  EXPECT_NE(result.status, 0);
  auto modern = velko::test::RunProcess({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server.port()),
                                         "-tls1_2", "-alpn", "http/1.1"});
  EXPECT_EQ(modern.status, 0) << modern.err;
  EXPECT_NE(modern.out.find("ALPN protocol: http/1.1"), std::string::npos) << modern.out;
}

TEST_F(ServerTest, OversizedHeaderGets431) {
  for (const auto& protocol : {kPlain, kTlsHttp2}) {
    SCOPED_TRACE(protocol.name);
    TestServer server(MakeOptions(), protocol.tls);
    Client client;
    // 33 KiB of header is refused with 431 and 30 KiB is served, so the limit lies between the
    // two; the same client is reused after the refusal.
    auto refused = client.Fetch(server.Url("/hello"), {.headers = {"X-Big: " + std::string(33 * 1024, 'a')},
                                                       .http_version = protocol.curl_version});
    EXPECT_EQ(refused.status, 431);
    auto fits = client.Fetch(server.Url("/hello"), {.headers = {"X-Big: " + std::string(30 * 1024, 'a')},
                                                    .http_version = protocol.curl_version});
    EXPECT_EQ(fits.status, 200);
  }
}

TEST_F(ServerTest, BodyOverTheLimitIsFlaggedAndEndsTheConnection) {
  for (const auto& protocol : {kPlain, kTlsHttp2}) {
    SCOPED_TRACE(protocol.name);
    TestServer server(MakeOptions(), protocol.tls);
    Client client;
    // Exactly kBodyLimit bytes pass unflagged and leave the connection open. One byte more still
    // reaches the handler, cut to 1048576 bytes and flagged.
    auto at_limit = client.Fetch(server.Url("/echo"), {.method = "POST", .body = std::string(kBodyLimit, 'b'),
                                                       .http_version = protocol.curl_version});
    EXPECT_EQ(at_limit.body, "size=1048576 too_large=0 method=POST");
    EXPECT_FALSE(at_limit.HasHeader("Connection"));
    auto over = client.Fetch(server.Url("/echo"), {.method = "POST", .body = std::string(kBodyLimit + 1, 'b'),
                                                   .http_version = protocol.curl_version});
    EXPECT_EQ(over.body, "size=1048576 too_large=1 method=POST");
    // Connection: close and the fresh connection for the next fetch are checked only on plain
    // HTTP/1.1; over h2 only the next status is checked.
    if (!protocol.tls) {
      EXPECT_EQ(over.Header("Connection"), "close");
    }
    auto next = client.Fetch(server.Url("/hello"), {.http_version = protocol.curl_version});
    EXPECT_EQ(next.status, 200);
    if (!protocol.tls) {
      EXPECT_EQ(next.new_connections, 1);
    }
  }
}

TEST_F(ServerTest, HeaderSentByteByByteIsCutOff) {
  TestServer server(MakeOptions());
  int fd = Connect(server.port());
  ASSERT_GE(fd, 0);
  const std::string header = "GET /hello HTTP/1.1\r\nHost: x\r\nX-Padding: " + std::string(1000, 'p');
  auto start = Clock::now();
  bool closed = false;
  // Each byte waits up to 100 ms in poll, so the roughly 1000 header bytes would take well over
  // 100 s. The loop gives up at 10 s, and the server must cut the connection between 4.5 and 8 s.
  for (std::size_t i = 0; i < header.size() && Clock::now() - start < std::chrono::seconds(10); ++i) {
    pollfd poll_fd{fd, POLLIN, 0};
    if (poll(&poll_fd, 1, 100) > 0) {  // readable: the server closed the connection
      char byte;
      // The socket counts as closed only when recv reports end of stream or an error; any byte
      // read leaves closed false.
      closed = recv(fd, &byte, 1, 0) <= 0;
      break;
    }
    // MSG_NOSIGNAL turns a send on a connection the server has closed into an error instead of a
    // SIGPIPE.
    if (send(fd, &header[i], 1, MSG_NOSIGNAL) != 1) {
      closed = true;
      break;
    }
  }
  auto elapsed = Clock::now() - start;
  close(fd);
  EXPECT_TRUE(closed);
  EXPECT_GE(elapsed, std::chrono::milliseconds(4500));
  EXPECT_LT(elapsed, std::chrono::milliseconds(8000));
}

TEST_F(ServerTest, ShutdownLetsARequestInProgressFinish) {
  auto server = std::make_unique<TestServer>(MakeOptions());
  uint16_t port = server->port();
  Client idle_client;
  ASSERT_EQ(idle_client.Fetch(server->Url("/hello")).status, 200);  // leaves an idle kept-alive connection
  FetchResult slow;
  std::thread client([&] {
    Client slow_client;
    slow = slow_client.Fetch(server->Url("/slow"));
  });
  while (!slow_started_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Stop blocks until Serve returns, which is only after the slow handler's three seconds, so it
  // runs on its own thread while this one probes the port.
  std::thread stopper([&] { server->Stop(); });
  // New connections are refused while the request in progress carries on.
  int refused = -1;
  // Up to 100 attempts, 10 ms apart; the loop ends at the first refused connect, which leaves
  // refused below 0.
  for (int i = 0; i < 100 && (refused = Connect(port)) >= 0; ++i) {
    close(refused);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LT(refused, 0);
  client.join();
  stopper.join();
  EXPECT_EQ(slow.code, CURLE_OK);
  EXPECT_EQ(slow.status, 200);
  EXPECT_EQ(slow.body, "done");
  // The request in progress is answered in full but marked Connection: close.
  EXPECT_EQ(slow.Header("Connection"), "close");
}

TEST_F(ServerTest, LargeFileIsStreamed) {
  // 64 MiB, which is the 67108864 that appears as the total in Content-Range.
  WriteFile(64u << 20);
  TestServer plain(MakeOptions());
  Client client;
  auto whole = client.Fetch(plain.Url("/file"));
  ASSERT_EQ(whole.code, CURLE_OK) << curl_easy_strerror(whole.code);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), file_content_.size());
  // Digests are compared, so a mismatch prints two 64-character strings instead of the bodies.
  EXPECT_EQ(Sha256Hex(whole.body), Sha256Hex(file_content_));

  TestServer tls(MakeOptions(), /*tls=*/true);
  // The same Client fetches from a second, TLS server over h2. The inclusive range 1000-4000999
  // covers 4000000 bytes, so the expected body is substr(1000, 4000000) with status 206.
  auto h2 = client.Fetch(tls.Url("/file"), {.headers = {"Range: bytes=1000-4000999"},
                                            .http_version = CURL_HTTP_VERSION_2TLS});
  ASSERT_EQ(h2.code, CURLE_OK) << curl_easy_strerror(h2.code);
  EXPECT_EQ(h2.status, 206);
  EXPECT_EQ(h2.http_version, CURL_HTTP_VERSION_2_0);
  EXPECT_EQ(h2.Header("content-range"), "bytes 1000-4000999/67108864");
  EXPECT_EQ(Sha256Hex(h2.body), Sha256Hex(file_content_.substr(1000, 4000000)));
}

TEST(ServerListen, ReportsSocketAndCertificateErrors) {
  uint16_t busy_port = 0;
  Options first;
  first.address = "127.0.0.1:";
  // holder keeps the port bound for the rest of the test, so a second bind to that port fails with
  // EADDRINUSE.
  Server holder(first);
  ASSERT_TRUE(holder.Listen().has_value());
  busy_port = holder.Port();

  Options taken;
  taken.address = "127.0.0.1:" + std::to_string(busy_port);
  auto in_use = Server(taken).Listen();
  ASSERT_FALSE(in_use.has_value());
  EXPECT_EQ(in_use.error().code(), EADDRINUSE);

  Options no_cert;
  no_cert.address = "127.0.0.1:";
  // A missing certificate file must be reported as not found; swapped certificate and key paths
  // only have to make Listen fail.
  no_cert.tls_cert = "/nonexistent/cert.pem";
  no_cert.tls_key = Certificate().key_path;
  auto missing = Server(no_cert).Listen();
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().IsNotFound()) << missing.error().message();

  Options mismatch;
  mismatch.address = "127.0.0.1:";
  mismatch.tls_cert = Certificate().key_path;
  mismatch.tls_key = Certificate().cert_path;
  EXPECT_FALSE(Server(mismatch).Listen().has_value());
}

TEST(ServerShutdown, BeforeServingMakesServeReturnAtOnce) {
  Options options;
  options.address = "127.0.0.1:";
  Server server(options);
  ASSERT_TRUE(server.Listen().has_value());
  // Calling Shutdown twice before Serve must leave Serve returning success at once instead of
  // blocking.
  server.Shutdown();
  server.Shutdown();
  EXPECT_TRUE(server.Serve().has_value());
}

}  // namespace
}  // namespace velko::http
