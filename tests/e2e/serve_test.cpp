// The serve command through the built binary: listen checks, routing, TLS, HTTP/2, drain.
#include <signal.h>

#include <thread>

#include "e2e.h"

namespace velko::test {
namespace {

TEST_F(Serving, AnswersHealthWithCommonHeadersAndRouterErrors) {
  Start();
  // The startup line reads "Velko <version>: <address>; data <dir>".
  EXPECT_EQ(startup_line, "Velko 0.1.1: 127.0.0.1:" + std::to_string(port) + "; data " + data);

  auto health = Get("/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.header("content-type"), "application/json");
  EXPECT_EQ(health.body, "{\"status\":\"ok\",\"version\":\"0.1.1\"}\n");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string allow, body;
  } cases[] = {
      {{"-I", url("/healthz")}, 200, "", ""},
      {{"-X", "POST", url("/healthz")}, 405, "GET, HEAD", "Method Not Allowed\n"},
      {{url("/v1/events")}, 405, "POST", "Method Not Allowed\n"},
      {{url("/v1/other")}, 404, "", "404 page not found\n"},
  };
  for (const auto& c : cases) {
    auto reply = Curl(c.args);
    EXPECT_EQ(reply.status, c.status) << c.args[0];
    EXPECT_EQ(reply.header("allow"), c.allow);
    EXPECT_EQ(reply.body, c.body);
    // Error replies carry the same cache and sniffing headers as successful ones.
    EXPECT_EQ(reply.header("cache-control"), "no-store");
    EXPECT_EQ(reply.header("x-content-type-options"), "nosniff");
  }
  // --path-as-is stops curl from cleaning the path, so the server itself redirects to the cleaned
  // path and keeps the query.
  auto redirect = Curl({"--path-as-is", url("/v1//x/../healthz?a=1")});
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.header("location"), "/v1/healthz?a=1");
  EXPECT_EQ(redirect.header("cache-control"), "no-store");
}

// Every bad setting exits 1 with nothing on stdout, so it fails before the startup line; the
// missing port is reported before the TLS pair check.
TEST_F(InitializedDir, ServeRefusesBadListenSettingsBeforeServing) {
  struct Case {
    std::vector<std::string> flags;
    std::string error;
  } cases[] = {
      {{"-listen", "127.0.0.1"}, "address 127.0.0.1: missing port in address"},
      {{"-listen", ""}, "missing port in address"},
      {{"-listen", "127.0.0.1", "-tls-cert", "c"}, "address 127.0.0.1: missing port in address"},
      {{"-listen", "127.0.0.1:1", "-tls-cert", "c"}, "both TLS certificate and key required"},
      {{"-listen", "127.0.0.1:1", "-tls-key", "k"}, "both TLS certificate and key required"},
      {{"-listen", "localhost:1"}, "unencrypted server must bind a literal loopback address"},
      {{"-listen", ":1"}, "unencrypted server must bind a literal loopback address"},
      {{"-listen", "0.0.0.0:1"}, "unencrypted server must bind a literal loopback address"},
      {{"-listen", "[::1%lo]:1"}, "unencrypted server must bind a literal loopback address"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"serve", "-data", data};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto result = Velko(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.error + "\n");
  }
}

TEST_F(InitializedDir, TlsWithAMissingCertificateFailsAfterTheStartupLine) {
  auto port = std::to_string(FreePort());
  // With TLS a host name is accepted; the trailing slash on data is dropped in the startup line.
  auto result = Velko({"serve", "-data", data + "/", "-listen", "localhost:" + port, "-tls-cert", temp / "none.pem",
                       "-tls-key", temp / "none.key"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Velko 0.1.1: localhost:" + port + "; data " + data + "\n");
  // The startup line comes out before the certificate is loaded, and the error names the missing
  // file.
  EXPECT_NE(result.err.find("none.pem"), std::string::npos) << result.err;
}

TEST_F(Serving, AcceptsLoopbackLiteralsOfBothFamilies) {
  for (auto host : {"127.1.2.3", "[::1]", "[::ffff:127.0.0.1]"}) {
    auto port = std::to_string(FreePort());
    Background serve({VELKO_BINARY, "serve", "-data", data, "-listen", std::string(host) + ":" + port});
    EXPECT_EQ(serve.WaitForLine(), "Velko 0.1.1: " + std::string(host) + ":" + port + "; data " + data);
    serve.Signal(SIGTERM);
    // SIGTERM ends the server with status 0.
    EXPECT_EQ(serve.Wait(), 0) << host << serve.Stderr();
  }
}

TEST_F(Serving, SpeaksHttp2AndHttp11OverTls) {
  auto made = RunProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                          "-keyout", temp / "key.pem", "-out", temp / "cert.pem", "-days", "1", "-subj",
                          "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(made.status, 0) << made.err;
  Start({"-tls-cert", temp / "cert.pem", "-tls-key", temp / "key.pem"});
  std::string https = "https://127.0.0.1:" + std::to_string(port) + "/healthz";
  auto h2 = Curl({"--http2", "--cacert", temp / "cert.pem", https});
  EXPECT_EQ(h2.protocol, "HTTP/2");
  EXPECT_EQ(h2.status, 200);
  EXPECT_EQ(h2.body, "{\"status\":\"ok\",\"version\":\"0.1.1\"}\n");
  EXPECT_EQ(h2.header("cache-control"), "no-store");
  auto h1 = Curl({"--http1.1", "--cacert", temp / "cert.pem", https});
  EXPECT_EQ(h1.protocol, "HTTP/1.1");
  EXPECT_EQ(h1.status, 200);
  // -k skips verification, so failure here comes only from capping TLS at 1.1.
  auto old = RunProcess({"curl", "-sS", "--tlsv1.1", "--tls-max", "1.1", "-k", https});
  EXPECT_NE(old.status, 0) << "a TLS 1.1 handshake must fail";
}

TEST_F(Serving, OversizedHeaderGets431) {
  Start();
  // A 33 KiB header line draws 431.
  auto reply = Curl({"-H", "X-Big: " + std::string(33 * 1024, 'a'), url("/healthz")});
  EXPECT_EQ(reply.status, 431);
}

TEST_F(Serving, TerminationDrainsARequestInProgressAndFreesTheDirectory) {
  Start();
  // An upload trickled over about three seconds is a request in progress during the signal.
  WriteFileText(temp / "batch", "[" + std::string(3000, ' ') + "]");
  std::thread client([&] {
    // 3002 bytes at 1000 bytes per second take about three seconds, so the signal at 800 ms lands
    // mid-upload.
    auto reply = Curl({"--limit-rate", "1000", "--data-binary", "@" + (temp / "batch"), url("/v1/events")});
    // 403 shows the whole body was read and answered after the signal.
    EXPECT_EQ(reply.status, 403) << "the upload completed and was answered";
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  server->Signal(SIGTERM);
  // SIGINT during the drain must not cut it short; exit stays 0.
  server->Signal(SIGINT);  // absorbed while draining
  EXPECT_EQ(server->Wait(), 0) << server->Stderr();
  client.join();
  // The same directory can be served again at once.
  Start();
  EXPECT_EQ(Get("/healthz").status, 200);
}

}  // namespace
}  // namespace velko::test
