// The command line through the built binary: flags, init, open modes and locks.
#include <sys/stat.h>
#include <unistd.h>

#include "e2e.h"

namespace velko::test {
namespace {

// With no arguments the binary exits 1 with the usage line on stderr and creates no data
// directory.
TEST(CommandLine, NoArgumentsPrintsUsageAndTouchesNothing) {
  TempDir temp;
  auto result = Velko({}, temp.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "usage: velko-server init|serve|seed|publish|publish-release [flags]\n");
  EXPECT_FALSE(FileExists(temp / "data"));
}

// Extra positional arguments, including flags given before the command, are refused before any
// directory is created or locked.
TEST(CommandLine, LeftoverArgumentsAreRefusedBeforeAnyOpen) {
  TempDir temp;
  for (auto args : std::vector<std::vector<std::string>>{
           {"init", "extra"}, {"serve", "x", "-listen", "y"}, {"-data", "d", "init"}}) {
    auto result = Velko(args, temp.path());
    EXPECT_EQ(result.status, 1) << args[0];
    EXPECT_EQ(result.err, "unexpected arguments\n") << args[0];
  }
  EXPECT_FALSE(FileExists(temp / "data"));
  EXPECT_FALSE(FileExists(temp / "d"));
}

// Each flag error prints the message, the command's flag listing, and the message again. "--x=1"
// is reported as -x, three dashes or a leading "=" is bad syntax, -1 fails to parse for the
// unsigned sequence, and 2^64 is out of range.
TEST(CommandLine, FlagErrorsPrintMessageListingAndMessageAgain) {
  TempDir temp;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"seed", "-x"}, "flag provided but not defined: -x"},
      {{"seed", "--x=1"}, "flag provided but not defined: -x"},
      {{"seed", "---data"}, "bad flag syntax: ---data"},
      {{"seed", "-=data"}, "bad flag syntax: -=data"},
      {{"seed", "-data"}, "flag needs an argument: -data"},
      {{"publish-release", "-sequence", "-1"}, "invalid value \"-1\" for flag -sequence: parse error"},
      {{"publish-release", "-sequence=18446744073709551616"},
       "invalid value \"18446744073709551616\" for flag -sequence: value out of range"},
  };
  for (const auto& c : cases) {
    auto result = Velko(c.args, temp.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    std::string usage = "Usage of " + c.args[0] + ":\n";
    ASSERT_TRUE(result.err.starts_with(c.message + "\n" + usage)) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n" + c.message + "\n")) << result.err;
    // The listing shows -version with the server's kVersion as its default.
    EXPECT_NE(result.err.find("  -version string\n    \tclient release version (default \"0.1.1\")\n"),
              std::string::npos);
  }
}

// Both -h and --help print the listing, end with "flag: help requested" and exit 1.
TEST(CommandLine, HelpPrintsListingThenHelpRequested) {
  TempDir temp;
  for (auto flag : {"-h", "--help"}) {
    auto result = Velko({"serve", flag}, temp.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.starts_with("Usage of serve:\n  -data string\n")) << result.err;
    EXPECT_TRUE(result.err.ends_with("(default \"0.1.1\")\nflag: help requested\n")) << result.err;
  }
}

// An unknown command first opens the directory in server mode. A missing directory therefore fails
// with the lock error and is not created.
TEST(CommandLine, UnknownCommandOpensInServerModeFirst) {
  TempDir temp;
  auto missing = Velko({"frobnicate", "-data", temp / "none"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("server data is already locked or unavailable: ")) << missing.err;
  EXPECT_FALSE(FileExists(temp / "none"));

  // init accepts -days 500, because only seed checks its range.
  ASSERT_EQ(Velko({"init", "-data", temp / "data", "-days", "500"}).status, 0);
  // "-h" given without a command is taken as the command name, so it is reported as unknown.
  auto unknown = Velko({"-h"}, temp.path());
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "unknown command\n");
  // The lock was released when the command returned.
  EXPECT_EQ(Velko({"whatever", "-data", temp / "data"}).err, "unknown command\n");
}

// The directory is 0700 and every file, the lock included, is 0600. The token is 64 lowercase hex
// characters, and the state holds an empty map and list.
TEST_F(InitializedDir, InitMakesPrivateFilesOfTheRightShape) {
  EXPECT_EQ(Mode(data), 0700);
  for (auto name : {"state.json", "updates.key", "licenses.key", "admin.token", "trust.json", "server.lock"}) {
    EXPECT_EQ(Mode(file(name)), 0600) << name;
  }
  auto token = ReadFileText(file("admin.token"));
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(ReadFileText(file("state.json")), "{\n  \"devices\": {},\n  \"events\": []\n}\n");
  auto trust = ReadFileText(file("trust.json"));
  EXPECT_TRUE(trust.starts_with("{\n  \"updates_ed25519\": \"")) << trust;
  EXPECT_NE(trust.find("\",\n  \"licenses_ed25519\": \""), std::string::npos);
  // The updates key file has a fixed length of 88 bytes.
  EXPECT_EQ(ReadFileText(file("updates.key")).size(), 88u);
}

TEST_F(InitializedDir, InitConfirmsOnStandardOutput) {
  auto result = Velko({"init", "-data", temp / "other"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Initialized. Transfer trust.json to clients separately; protect *.key and admin.token.\n");
  EXPECT_EQ(result.err, "");
}

// A second init is refused at the first name checked, state.json, and the existing token stays
// unchanged.
TEST_F(InitializedDir, SecondInitIsRefusedAndChangesNothing) {
  auto before = ReadFileText(file("admin.token"));
  auto result = Velko({"init", "-data", data});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "initialization refused: state.json exists or cannot be checked\n");
  EXPECT_EQ(ReadFileText(file("admin.token")), before);
}

// A single existing file, or even a dangling symlink, refuses init, and no key is written
// afterwards.
TEST(Init, RefusesAnyExistingNameEvenADanglingLink) {
  TempDir temp;
  WriteFileText(temp / "trust.json", "{}");
  EXPECT_EQ(Velko({"init", "-data", temp.path()}).err,
            "initialization refused: trust.json exists or cannot be checked\n");
  TempDir linked;
  ASSERT_EQ(symlink("/nonexistent/target", (linked / "admin.token").c_str()), 0);
  EXPECT_EQ(Velko({"init", "-data", linked.path()}).err,
            "initialization refused: admin.token exists or cannot be checked\n");
  EXPECT_FALSE(FileExists(linked / "updates.key"));
}

// "check" is not a command, so a successful open would end in "unknown command". Any other error
// therefore shows the open failed, which covers the cases with no expected message.
TEST_F(InitializedDir, DamagedFilesFailTheOpenWithTheirMessage) {
  struct Case {
    const char* name;
    std::string content;
    std::string server_error;  // empty: only checks that the open fails
  } cases[] = {
      {"admin.token", std::string(64, 'x') + "\n", "invalid admin token"},
      {"state.json", "{}", "invalid server state"},
      {"state.json", "{\"devices\": null}", "invalid server state"},
      {"state.json", "{\"devices\": []}", ""},
      {"state.json", "{\"devices\": {}} x", ""},
      {"trust.json", "{\"updates_ed25519\": \"\", \"licenses_ed25519\": \"\"}", "invalid pinned public key"},
      {"updates.key", "AAAA", "invalid private key: " + data + "/updates.key"},
  };
  for (const auto& c : cases) {
    auto original = ReadFileText(file(c.name));
    WriteFileText(file(c.name), c.content);
    auto result = Velko({"check", "-data", data});
    EXPECT_EQ(result.status, 1) << c.name;
    if (!c.server_error.empty()) {
      EXPECT_EQ(result.err, c.server_error + "\n") << c.name << ": " << c.content;
    }
    EXPECT_NE(result.err, "unknown command\n") << c.name << ": " << c.content;
    // Each file is restored, so every case damages exactly one file.
    WriteFileText(file(c.name), original);
  }
  // No lock was left held by the failures.
  EXPECT_EQ(Velko({"check", "-data", data}).err, "unknown command\n");
}

// A missing token is reported like a malformed one.
TEST_F(InitializedDir, MissingTokenAndSwappedKeys) {
  unlink(file("admin.token").c_str());
  EXPECT_EQ(Velko({"check", "-data", data}).err, "invalid admin token\n");

  TempDir other;
  ASSERT_EQ(Velko({"init", "-data", other / "d"}).status, 0);
  auto updates = ReadFileText(other / "d/updates.key");
  auto licenses = ReadFileText(other / "d/licenses.key");
  WriteFileText(other / "d/updates.key", licenses);
  WriteFileText(other / "d/licenses.key", updates);
  // Swapped keys are caught in server mode by this message and in publisher mode by its own
  // message.
  EXPECT_EQ(Velko({"check", "-data", other / "d"}).err, "signing keys do not match pinned trust\n");
  EXPECT_EQ(Velko({"publish", "-data", other / "d", "-file", "x"}).err,
            "update signing key does not match pinned trust\n");
}

// Each lock is held by an outside process started with flock.
TEST_F(InitializedDir, LocksExcludeASecondHolder) {
  // A real second process holds each lock.
  Background server_lock({"flock", "-n", file("server.lock"), "sh", "-c", "echo locked; exec sleep 60"});
  Background publisher_lock({"flock", "-n", file("publisher.lock"), "sh", "-c", "echo locked; exec sleep 60"});
  ASSERT_EQ(server_lock.WaitForLine(), "locked");
  ASSERT_EQ(publisher_lock.WaitForLine(), "locked");
  auto check = Velko({"check", "-data", data});
  // The server-mode open wraps the lock error, while init and seed below report it unwrapped.
  EXPECT_TRUE(check.err.starts_with("server data is already locked or unavailable: ")) << check.err;
  EXPECT_NE(check.err.find("temporarily unavailable"), std::string::npos) << check.err;
  auto init = Velko({"init", "-data", data});
  EXPECT_NE(init.err.find("temporarily unavailable"), std::string::npos) << init.err;
  EXPECT_FALSE(init.err.starts_with("server data")) << init.err;
  auto seed = Velko({"seed", "-data", data});
  EXPECT_NE(seed.err.find("temporarily unavailable"), std::string::npos) << seed.err;
  EXPECT_FALSE(seed.err.starts_with("server data")) << seed.err;
}

TEST_F(InitializedDir, CommandsValidateOnlyTheirFlagsAfterTheOpen) {
  // These day counts fall outside 1..365. They are only rejected after a successful open.
  for (auto days : {"0", "366", "-1"}) {
    EXPECT_EQ(Velko({"seed", "-data", data, "-days", days}).err, "seed days must be 1..365\n") << days;
  }
  // With a missing directory the open fails first, so the days message never appears.
  auto locked_missing = Velko({"seed", "-data", temp / "missing", "-days", "0"});
  EXPECT_NE(locked_missing.err, "seed days must be 1..365\n");
  EXPECT_EQ(Velko({"publish", "-data", data}).err, "--file required\n");
  // An empty --file value followed by "--" still counts as missing.
  EXPECT_EQ(Velko({"publish", "-data", data, "--file=", "--"}).err, "--file required\n");
}

}  // namespace
}  // namespace velko::test
