// Hostile clients against the built server: more slow or half-open connections than the usual descriptor limit,
// oversized headers and bodies, and malformed HTTP/2 frames. Each must cost the
// attacker's own connection only, never the service to normal clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "e2e.h"

namespace velko::test {
namespace {

using Clock = std::chrono::steady_clock;

// More than the usual soft limit of 1024 open files that service managers give a process.
constexpr int kAttackConnections = 1500;
// Normal requests under attack may be this many times slower than without it. A server
// that lets the attack hold it up answers in seconds instead, thousands of times slower.
constexpr double kLatencyFactor = 20;

// A blocking TCP connection to 127.0.0.1 whose reads give up after 10 seconds.
class Socket {
 public:
  explicit Socket(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool connected() const { return fd_ >= 0; }

  // False once the peer has closed the connection.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Whether the peer has closed (end of stream or reset); whatever it sent is dropped.
  bool PeerClosed() {
    char buffer[4096];
    while (true) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    }
  }

  // Everything the peer sends until it closes; stops early if it goes quiet for 10 seconds.
  std::string ReadToEnd(bool* closed) {
    std::string text;
    char buffer[4096];
    while (true) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      *closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

// Connections that send the start of a message and then one more piece a second,
// never finishing it: the classic way to tie up a server's connection slots.
class SlowClients {
 public:
  SlowClients(uint16_t port, int count, std::string_view start, std::string drip) : drip_(std::move(drip)) {
    for (int i = 0; i < count; ++i) {
      Socket socket(port);
      if (socket.connected() && socket.Send(start)) open_.push_back(std::move(socket));
    }
    last_drip_ = Clock::now();
  }

  // Sends the next piece down every open connection, at most once a second.
  void Tick() {
    if (Clock::now() - last_drip_ < std::chrono::seconds(1)) return;
    last_drip_ = Clock::now();
    for (auto& socket : open_) socket.Send(drip_);
  }

  // How many connections the server still holds open.
  std::size_t Open() {
    std::erase_if(open_, [](Socket& socket) { return socket.PeerClosed(); });
    return open_.size();
  }

 private:
  std::string drip_;
  std::vector<Socket> open_;
  Clock::time_point last_drip_;
};

long StatusKiB(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  ADD_FAILURE() << "no " << field << " in the status of " << pid;
  return 0;
}

std::string Frame(uint8_t type, uint8_t flags, uint32_t stream, std::string_view payload) {
  auto length = static_cast<uint32_t>(payload.size());
  std::string frame = {static_cast<char>(length >> 16), static_cast<char>(length >> 8), static_cast<char>(length),
                       static_cast<char>(type),         static_cast<char>(flags),      static_cast<char>(stream >> 24),
                       static_cast<char>(stream >> 16), static_cast<char>(stream >> 8), static_cast<char>(stream)};
  return frame + std::string(payload);
}

const std::string kPreface = std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + Frame(0x4, 0, 0, "");

class HostileClients : public Serving {
 protected:
  void SetUp() override {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < 2 * kAttackConnections + 200) {
      GTEST_SKIP() << "the hard limit of open files is " << files.rlim_max;
    }
    Serving::SetUp();
  }

  // Starts the server under the usual soft limit of open files, as a service manager
  // would, then lets this process open as many as its hard limit allows.
  void StartUnderUsualFileLimit(std::vector<std::string> extra = {}) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    rlimit usual = files;
    usual.rlim_cur = std::min<rlim_t>(1024, files.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &usual), 0);
    Start(std::move(extra));
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  }

  void StartTls() {
    auto made = RunProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-nodes", "-keyout", temp / "key.pem", "-out", temp / "cert.pem", "-days", "1", "-subj",
                            "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_EQ(made.status, 0) << made.err;
    StartUnderUsualFileLimit({"-tls-cert", temp / "cert.pem", "-tls-key", temp / "key.pem"});
  }
  std::string https(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }

  // Median of curl's own total time for GET /healthz; `between` runs before each request.
  double MedianLatency(const std::string& address, const std::function<void()>& between) {
    std::vector<double> seconds;
    for (int i = 0; i < 25; ++i) {
      between();
      auto result = RunProcess({"curl", "-s", "-k", "-o", "/dev/null", "-w", "%{http_code} %{time_total}", address});
      std::istringstream fields(result.out);
      int status = 0;
      double total = 0;
      fields >> status >> total;
      EXPECT_EQ(status, 200) << result.err;
      seconds.push_back(total);
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
  }

  // Runs many slow clients that send `start` and then `drip` once a second; normal
  // requests stay as fast as before, and the server lets the clients go once their time is up.
  void ExpectSlowClientsDoNotHoldUpService(const std::string& address, std::string_view start, std::string drip) {
    auto drain_log = [&] { server->Stderr(); };  // the server's per-connection errors must not fill the pipe
    double calm = MedianLatency(address, drain_log);

    SlowClients attack(port, kAttackConnections, start, std::move(drip));
    ASSERT_EQ(attack.Open(), static_cast<std::size_t>(kAttackConnections));
    double under_attack = MedianLatency(address, [&] {
      attack.Tick();
      drain_log();
    });
    EXPECT_EQ(attack.Open(), static_cast<std::size_t>(kAttackConnections)) << "normal requests waited until the server timed the attack out";
    EXPECT_LT(under_attack, calm * kLatencyFactor) << "median seconds without attack " << calm;

    auto give_up = Clock::now() + std::chrono::seconds(30);
    while (attack.Open() > 0 && Clock::now() < give_up) {
      attack.Tick();
      drain_log();
      poll(nullptr, 0, 100);
    }
    EXPECT_EQ(attack.Open(), 0u) << "connections still held past the server's timeouts";
  }
};

TEST_F(HostileClients, SlowHeadersDoNotHoldUpService) {
  StartUnderUsualFileLimit();
  ExpectSlowClientsDoNotHoldUpService(url("/healthz"), "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n", "X-Slow: 1\r\n");
}

TEST_F(HostileClients, UnfinishedTlsHandshakesDoNotHoldUpService) {
  StartTls();
  // A TLS handshake record that announces 512 bytes and then gets one byte a second.
  ExpectSlowClientsDoNotHoldUpService(https("/healthz"), std::string("\x16\x03\x01\x02\x00", 5), std::string(1, '\0'));
}

TEST_F(HostileClients, OversizedHeaderGets431OverTls) {
  StartTls();
  for (const char* protocol : {"--http2", "--http1.1"}) {
    auto reply = Curl({protocol, "-k", "-H", "X-Big: " + std::string(40000, 'a'), https("/healthz")});
    EXPECT_EQ(reply.status, 431) << protocol;
    EXPECT_EQ(Curl({protocol, "-k", https("/healthz")}).status, 200) << protocol << ": the next request";
  }
}

TEST_F(HostileClients, OversizedBodyEndsItsConnectionWithoutBeingHeld) {
  Start();
  constexpr std::size_t kBody = 50 << 20;
  const std::string chunk(64 << 10, 'x');
  auto hex = [](std::size_t n) {
    std::ostringstream text;
    text << std::hex << n;
    return text.str();
  };
  struct Case {
    const char* name;
    std::string framing;                 // the header that announces the body
    std::function<std::string()> piece;  // one 64 KiB piece as it goes on the wire
    std::string end;
  } cases[] = {
      {"Content-Length", "Content-Length: " + std::to_string(kBody), [&] { return chunk; }, ""},
      {"chunked", "Transfer-Encoding: chunked", [&] { return hex(chunk.size()) + "\r\n" + chunk + "\r\n"; },
       "0\r\n\r\n"},
  };
  ASSERT_EQ(Get("/healthz").status, 200);
  long before = StatusKiB(server->pid(), "VmRSS");
  for (const auto& c : cases) {
    Socket socket(port);
    ASSERT_TRUE(socket.connected());
    bool sent = socket.Send("POST /v1/activate HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.framing + "\r\n\r\n");
    for (std::size_t total = 0; sent && total < kBody; total += chunk.size()) sent = socket.Send(c.piece());
    if (sent) socket.Send(c.end);
    bool closed = false;
    std::string reply = socket.ReadToEnd(&closed);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << c.name << ": " << reply.substr(0, 200);
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << c.name;
    EXPECT_TRUE(closed) << c.name;
  }
  // The peak, not a sample: the body must never have been held beyond its 1 MiB limit.
  long peak = StatusKiB(server->pid(), "VmHWM");
  EXPECT_LT(peak - before, 1024 + 4096) << "KiB resident before " << before;
  EXPECT_EQ(Get("/healthz").status, 200);
}

TEST_F(HostileClients, MalformedHttp2FramesEndOnlyTheirOwnConnection) {
  StartTls();
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"HTTP/1.1 instead of the preface", "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"SETTINGS of 5 bytes", kPreface + Frame(0x4, 0, 0, std::string(5, '\0'))},
      {"frame over the maximum size", kPreface + Frame(0x0, 0, 1, "").replace(0, 3, "\xff\xff\xff") + "data"},
      {"HEADERS with an undecodable block", kPreface + Frame(0x1, 0x5, 1, "\xff\xff\xff\xff\xff\xff")},
      {"DATA on stream 0", kPreface + Frame(0x0, 0x1, 0, "body")},
      {"WINDOW_UPDATE of zero", kPreface + Frame(0x8, 0, 0, std::string(4, '\0'))},
      {"CONTINUATION without HEADERS", kPreface + Frame(0x9, 0x4, 1, "\x82")},
  };
  // One well-behaved HTTP/2 connection making requests for four seconds, across the attacks.
  auto good = std::async(std::launch::async, [&] {
    return RunProcess({"h2load", "-c1", "-m1", "--rps", "10", "-n", "40", https("/healthz")});
  });
  int rounds = 0;
  do {
    for (const auto& c : cases) {
      auto attack = RunProcess({"timeout", "10", "openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                "-alpn", "h2", "-quiet"},
                               c.bytes);
      ASSERT_NE(attack.status, 124) << c.name << ": the server kept the connection open";
    }
    server->Stderr();
    ++rounds;
  } while (good.wait_for(std::chrono::seconds(0)) != std::future_status::ready);
  auto result = good.get();
  EXPECT_NE(result.out.find("40 succeeded, 0 failed, 0 errored"), std::string::npos) << result.out << result.err;
  EXPECT_NE(result.out.find("status codes: 40 2xx"), std::string::npos) << result.out;
  EXPECT_GT(rounds, 1) << "the attacks did not overlap the good connection's whole run";
}

}  // namespace
}  // namespace velko::test
