// Command dispatch: flags, the open in the mode the command needs, the command.
#include "run.h"

#include <iostream>

#include "flags.h"
#include "serve.h"
#include "server/server.h"

namespace velko::cmd {
namespace {

// Returned alone when no command word is given.
constexpr std::string_view kUsage = "usage: velko-server init|serve|seed|publish|publish-release [flags]";

// Publishing commands open the store through OpenPublisher; serve and every other word go through
// Open.
bool IsPublisherCommand(std::string_view command) {
  return command == "seed" || command == "publish" || command == "publish-release";
}

// Runs the command on a server that run has already opened and will close. A word that matches no
// branch fails only after that open.
Result<void> Dispatch(const std::string& command, const Flags& flags, server::Server& opened) {
  if (command == "seed") {
    // days - 1 as unsigned: zero and every negative value fail too.
    if (static_cast<uint64_t>(flags.days) - 1 > 364) return Fail("seed days must be 1..365");
    if (auto seeded = opened.Seed(flags.days, flags.sequence); !seeded) return seeded;
    std::cout << "Signed test definitions published (EICAR and documentation-only network indicators)." << std::endl;
    return {};
  }
  if (command == "publish") {
    if (flags.file.empty()) return Fail("--file required");
    model::Definitions defs;
    // The file is read as a definitions record and handed to Publish whole; a read failure is
    // returned as it is.
    if (auto read = secure::ReadJSON(flags.file, defs); !read) return read;
    return opened.Publish(defs);
  }
  if (command == "publish-release") return opened.PublishRelease(flags.dist, flags.version, flags.sequence);
  if (command == "serve") return Serve(opened, flags);
  return Fail("unknown command");
}

}  // namespace

Result<void> run(const std::vector<std::string>& args) {
  if (args.empty()) return Fail(std::string(kUsage));
  const std::string& command = args.front();
  // The command word is passed so the flags are parsed for that command, and std::cerr is given as
  // the stream for its messages.
  auto parsed = ParseFlags(command, std::vector<std::string>(args.begin() + 1, args.end()), std::cerr);
  if (!parsed) return Fail(parsed.error());
  // Positional arguments left after the flags are refused rather than ignored.
  if (!parsed->rest.empty()) return Fail("unexpected arguments");
  const Flags& flags = parsed->flags;

  // init runs before any open and works from the data path alone.
  if (command == "init") {
    if (auto initialized = server::Init(flags.data); !initialized) return initialized;
    std::cout << "Initialized. Transfer trust.json to clients separately; protect *.key and admin.token." << std::endl;
    return {};
  }
  auto opened = IsPublisherCommand(command) ? server::Server::OpenPublisher(flags.data) : server::Server::Open(flags.data);
  if (!opened) return Fail(opened.error());
  auto result = Dispatch(command, flags, **opened);
  (void)(*opened)->Close();
  // Close has already run whether or not the command failed, and its result was dropped, so this
  // is the command's own outcome.
  return result;
}

}  // namespace velko::cmd
