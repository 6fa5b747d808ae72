// Which thread runs a handler: inline paths on the I/O thread, every other path on the worker pool.
#include <gtest/gtest.h>

#include <future>

#include "http/router.h"
#include "http_test_support.h"

namespace velko::http {
namespace {

using namespace velko::http::testing;

// One I/O thread and one worker: a worker-bound handler that blocks holds the only worker,
// yet the I/O thread still reads and answers the inline path, on HTTP/1.1 and HTTP/2 alike.
TEST(InlinePaths, RunOnTheIoThreadWhileTheWorkersAreBusy) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS h2" : "plain HTTP/1.1");
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    auto router = std::make_shared<Router>();
    router->Handle("GET", "/block", [&](const Request&, Response& response) {
      entered.set_value();
      released.wait();
      response.body = "blocked";
    });
    router->Handle("GET", "/inline", [](const Request&, Response& response) { response.body = "inline"; });
    Options options;
    options.io_threads = 1;
    options.worker_threads = 1;
    options.inline_paths = {"/inline"};
    options.handler = [router](const Request& request, Response& response) { (*router)(request, response); };
    TestServer server(std::move(options), tls);
    long version = tls ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1;

    auto blocked = std::async(std::launch::async, [&] {
      Client client;
      return client.Fetch(server.Url("/block"), {.http_version = version});
    });
    entered.get_future().wait();
    Client client;
    auto fast = client.Fetch(server.Url("/inline"), {.http_version = version});
    EXPECT_EQ(fast.status, 200);
    EXPECT_EQ(fast.body, "inline");
    release.set_value();
    auto slow = blocked.get();
    EXPECT_EQ(slow.status, 200);
    EXPECT_EQ(slow.body, "blocked");
  }
}

}  // namespace
}  // namespace velko::http
