#pragma once
// Moving work off the I/O threads: handlers and file reads run on the worker pool,
// and their results come back on the connection's strand.

#include <boost/asio/post.hpp>
#include <utility>

#include "http/connection.h"
#include "http/message.h"

namespace velko::http {

// Runs work() on a worker thread, then done(result) on the executor.
template <class Executor, class Work, class Done>
void RunOnWorker(ServerContext& context, Executor executor, Work work, Done done) {
  boost::asio::post(context.workers, [executor, work = std::move(work), done = std::move(done)]() mutable {
    auto result = work();
    boost::asio::post(executor, [done = std::move(done), result = std::move(result)]() mutable {
      done(std::move(result));
    });
  });
}

// The handler's reply; a handler that throws gets a 500 instead of ending the process.
Response RunHandler(const Handler& handler, const Request& request);

// Whether the request's handler may run on the I/O thread (Options::inline_paths).
bool RunsInline(const Options& options, const Request& request);

// Runs the server's handler for the request, then done(response) on the executor: at once on
// this I/O thread for an inline path, otherwise by way of the worker pool.
template <class Executor, class Done>
void HandleRequest(ServerContext& context, Executor executor, Request request, Done done) {
  if (RunsInline(context.options, request)) return done(RunHandler(context.options.handler, request));
  RunOnWorker(
      context, std::move(executor),
      [&context, request = std::move(request)] { return RunHandler(context.options.handler, request); },
      std::move(done));
}

// What a connection adds to every reply before sending it.
void AddDate(Headers& headers);
// Whether the reply to this method with this status carries body bytes.
bool SendsBody(const std::string& method, int status);
// The Content-Length of a reply (statuses without a body announce none).
uint64_t BodyLength(const Response& response);

}  // namespace velko::http
