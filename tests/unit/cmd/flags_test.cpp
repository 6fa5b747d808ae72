/*
 * Checks the server's command-line parser against a flag syntax with one or two leading dashes,
 * covering accepted spellings, defaults, error messages and the usage text written to the error
 * stream. Parse runs ParseFlags with an in-memory stream, so each test can compare both the
 * returned Result and everything written to that stream. Usage rebuilds the exact listing expected
 * after errors and on help, with the command name inserted in its first line. Integer flags get a
 * table of their own for base prefixes, underscores, signs and range limits.
 */
#include "cmd/velko-server/flags.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace velko::cmd {
namespace {

// Flags appear sorted by name, each with its type word and, where one exists, its default in
// parentheses. Any change to a flag's name, help text or default must be mirrored here byte for
// byte, or the help and error tests fail.
std::string Usage(const std::string& command) {
  return "Usage of " + command +
         ":\n"
         "  -data string\n"
         "    \tprivate server state directory (default \"./data\")\n"
         "  -days int\n"
         "    \tvalidity, in days, of the definitions that seed publishes (default 14)\n"
         "  -dist string\n"
         "    \tclient binaries (default \"./dist\")\n"
         "  -file string\n"
         "    \tunsigned definitions input\n"
         "  -listen string\n"
         "    \tHTTP/TLS listen address (default \"127.0.0.1:18096\")\n"
         "  -sequence uint\n"
         "    \tstrictly increasing publication sequence (default 1)\n"
         "  -tls-cert string\n"
         "    \tTLS certificate path\n"
         "  -tls-key string\n"
         "    \tTLS key path\n"
         "  -version string\n"
         "    \tclient release version (default \"0.1.1\")\n";
}

// Keeps the captured stream text beside the result so tests can check that a success writes
// nothing and a failure writes its message and then the listing.
struct Outcome {
  Result<ParsedFlags> parsed;
  std::string err;
};

// The command name only shows up in the usage header, so tests that don't check the listing can
// rely on the default.
Outcome Parse(const std::vector<std::string>& args, const std::string& command = "serve") {
  std::ostringstream err;
  auto parsed = ParseFlags(command, args, err);
  return {std::move(parsed), err.str()};
}

// These values must agree with the "(default ...)" texts in Usage; tls-cert, tls-key and file have
// no default and stay empty.
TEST(ParseFlags, NoArgumentsGiveTheDefaults) {
  const auto outcome = Parse({});
  ASSERT_TRUE(outcome.parsed.has_value());
  const Flags& flags = outcome.parsed->flags;
  EXPECT_EQ(flags.data, "./data");
  EXPECT_EQ(flags.listen, "127.0.0.1:18096");
  EXPECT_EQ(flags.tls_cert, "");
  EXPECT_EQ(flags.tls_key, "");
  EXPECT_EQ(flags.days, 14);
  EXPECT_EQ(flags.file, "");
  EXPECT_EQ(flags.sequence, 1u);
  EXPECT_EQ(flags.dist, "./dist");
  EXPECT_EQ(flags.version, "0.1.1");
  EXPECT_TRUE(outcome.parsed->rest.empty());
  EXPECT_EQ(outcome.err, "");
}

TEST(ParseFlags, FollowsTheFlagSyntax) {
  using Args = std::vector<std::string>;
  // Each row gives the arguments, the expected -data value and the leftover positional arguments.
  // Parsing stops at the first argument that is not a flag, including "-" and "", so
  // {"x","-data","y"} leaves data at "./data" and keeps all three in rest. A lone "--" is consumed
  // and ends the flags, so in {"-data","a","--","--"} only the second "--" is left over. A value
  // following a flag name is taken as it stands even when it looks like a flag, as "-listen" or
  // "--" do, and a later setting overrides an earlier one.
  const struct {
    Args args;
    std::string data;
    Args rest;
  } cases[] = {
      {{"-data", "x"}, "x", {}},
      {{"-data=x"}, "x", {}},
      {{"--data", "x"}, "x", {}},
      {{"--data=x"}, "x", {}},
      {{"-data=a=b"}, "a=b", {}},
      {{"-data", "-listen"}, "-listen", {}},
      {{"-data", "--"}, "--", {}},
      {{"-data="}, "", {}},
      {{"-data", ""}, "", {}},
      {{"-data", "a", "--data=b"}, "b", {}},
      {{"x", "-data", "y"}, "./data", {"x", "-data", "y"}},
      {{"-data", "a", "x", "-data", "y"}, "a", {"x", "-data", "y"}},
      {{"-", "-data", "y"}, "./data", {"-", "-data", "y"}},
      {{"", "-data", "y"}, "./data", {"", "-data", "y"}},
      {{"--", "-data", "y"}, "./data", {"-data", "y"}},
      {{"-data", "a", "--"}, "a", {}},
      {{"-data", "a", "--", "--"}, "a", {"--"}},
  };
  for (const auto& c : cases) {
    const auto outcome = Parse(c.args);
    // The arguments are printed with each failing expectation so the broken row can be found
    // inside the loop.
    ASSERT_TRUE(outcome.parsed.has_value()) << testing::PrintToString(c.args);
    EXPECT_EQ(outcome.parsed->flags.data, c.data) << testing::PrintToString(c.args);
    EXPECT_EQ(outcome.parsed->rest, c.rest) << testing::PrintToString(c.args);
    EXPECT_EQ(outcome.err, "");
  }
}

TEST(ParseFlags, SetsEveryFlagByName) {
  // -days takes a negative number and -sequence reads "0x20" as 32, so both go through the
  // base-detecting integer reader checked below.
  const auto outcome = Parse({"-data=d", "-listen=l", "-tls-cert=c", "-tls-key=k", "-days=-3", "-file=f",
                              "-sequence=0x20", "-dist=t", "-version=v"});
  ASSERT_TRUE(outcome.parsed.has_value());
  const Flags& flags = outcome.parsed->flags;
  EXPECT_EQ(flags.data, "d");
  EXPECT_EQ(flags.listen, "l");
  EXPECT_EQ(flags.tls_cert, "c");
  EXPECT_EQ(flags.tls_key, "k");
  EXPECT_EQ(flags.days, -3);
  EXPECT_EQ(flags.file, "f");
  EXPECT_EQ(flags.sequence, 32u);
  EXPECT_EQ(flags.dist, "t");
  EXPECT_EQ(flags.version, "v");
}

TEST(ParseFlags, HelpWritesOnlyTheUsageListing) {
  // "-help=x" still counts as help despite its value, and help wins even after a valid flag.
  const std::vector<std::string> cases[] = {{"-h"}, {"--help"}, {"-help=x"}, {"-data=a", "-h"}};
  for (const auto& args : cases) {
    // The odd command name shows that it goes into the usage header as it stands, without quoting.
    const auto outcome = Parse(args, "-weird word");
    ASSERT_FALSE(outcome.parsed.has_value());
    EXPECT_EQ(outcome.parsed.error().message(), "flag: help requested");
    // On help the stream holds only the listing, with no message line before it.
    EXPECT_EQ(outcome.err, Usage("-weird word"));
  }
}

// Three dashes are a syntax error, while "--x=1" is reported under a single dash as "-x". Names
// are case-sensitive, so "-Data" is undefined. A flag with no value after it fails, and "-days="
// counts as an empty value that fails to parse. Values with bytes that don't print are shown in
// the message quoted with escapes.
TEST(ParseFlags, ReportsEachErrorBeforeTheUsageListing) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"---data"}, "bad flag syntax: ---data"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-Data", "d"}, "flag provided but not defined: -Data"},
      {{"-data", "a", "-nope"}, "flag provided but not defined: -nope"},
      {{"-data"}, "flag needs an argument: -data"},
      {{"--sequence"}, "flag needs an argument: -sequence"},
      {{"-days="}, "invalid value \"\" for flag -days: parse error"},
      {{"-sequence", "-1"}, "invalid value \"-1\" for flag -sequence: parse error"},
      {{"--sequence=18446744073709551616"}, "invalid value \"18446744073709551616\" for flag -sequence: value out of range"},
      {{"-days", "1\xff\t\""}, "invalid value \"1\\xff\\t\\\"\" for flag -days: parse error"},
  };
  for (const auto& c : cases) {
    const auto outcome = Parse(c.args, "seed");
    ASSERT_FALSE(outcome.parsed.has_value()) << c.message;
    EXPECT_EQ(outcome.parsed.error().message(), c.message);
    // Every failure writes its message, a newline, then the full listing for the given command.
    EXPECT_EQ(outcome.err, c.message + "\n" + Usage("seed"));
  }
}

// Each value is given to -days and to -sequence; `days`/`sequence` hold the number read,
// or the reason the value was refused.
TEST(ParseFlags, ReadsIntegersWithBaseDetection) {
  // Each row holds the input text, the expected -days result and the expected -sequence result.
  // Signed -days accepts a leading sign; unsigned -sequence refuses any sign, even "+7". The
  // prefixes 0x, 0o and 0b, and a bare leading 0 for octal, pick the base. A single underscore may
  // sit between digits or right after a prefix, but never at the start or end, and never doubled.
  // 9223372036854775808 overflows -days but fits -sequence; 18446744073709551616, one past the
  // unsigned 64-bit maximum, overflows both.
  const struct {
    std::string text, days, sequence;
  } cases[] = {
      {"0", "0", "0"},
      {"42", "42", "42"},
      {"0x10", "16", "16"},
      {"0XfF", "255", "255"},
      {"0o17", "15", "15"},
      {"0O17", "15", "15"},
      {"017", "15", "15"},
      {"00", "0", "0"},
      {"0b101", "5", "5"},
      {"0B101", "5", "5"},
      {"1_000", "1000", "1000"},
      {"0x_1", "1", "1"},
      {"0_1", "1", "1"},
      {"0b1_0", "2", "2"},
      {"-1", "-1", "parse error"},
      {"+7", "7", "parse error"},
      {"-0x10", "-16", "parse error"},
      {"-_1", "parse error", "parse error"},
      {"", "parse error", "parse error"},
      {"-", "parse error", "parse error"},
      {"+-1", "parse error", "parse error"},
      {"_1", "parse error", "parse error"},
      {"1_", "parse error", "parse error"},
      {"1__0", "parse error", "parse error"},
      {"0x", "parse error", "parse error"},
      {"0b", "parse error", "parse error"},
      {"0o", "parse error", "parse error"},
      {"08", "parse error", "parse error"},
      {"0b2", "parse error", "parse error"},
      {"0o8", "parse error", "parse error"},
      {"1e3", "parse error", "parse error"},
      {" 1", "parse error", "parse error"},
      {"1 ", "parse error", "parse error"},
      {"9223372036854775807", "9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808", "parse error"},
      {"9223372036854775808", "value out of range", "9223372036854775808"},
      {"-9223372036854775809", "value out of range", "parse error"},
      {"18446744073709551615", "value out of range", "18446744073709551615"},
      {"0xffff_ffff_ffff_ffff", "value out of range", "18446744073709551615"},
      {"18446744073709551616", "value out of range", "value out of range"},
      {"0x10000000000000000", "value out of range", "value out of range"},
      {"99999999999999999999x", "value out of range", "value out of range"},  // overflow seen first
  };
  // Each text is parsed once for each flag, so every row checks the signed and the unsigned reader
  // on the same input.
  for (const auto& c : cases) {
    const auto days = Parse({"-days", c.text});
    const auto sequence = Parse({"-sequence", c.text});
    // Turns an outcome into a string: the number read on success, or the reason after " for flag
    // -NAME: " on failure. For example, "-1" given to -sequence yields the message "invalid value
    // \"-1\" for flag -sequence: parse error", and read returns "parse error". member points to
    // the Flags field being read.
    const auto read = [](const Outcome& outcome, const std::string& flag, auto member) -> std::string {
      if (outcome.parsed) return std::to_string(outcome.parsed->flags.*member);
      const std::string& message = outcome.parsed.error().message();
      const std::string prefix = " for flag -" + flag + ": ";
      return message.substr(message.find(prefix) + prefix.size());
    };
    EXPECT_EQ(read(days, "days", &Flags::days), c.days) << '"' << c.text << '"';
    EXPECT_EQ(read(sequence, "sequence", &Flags::sequence), c.sequence) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace velko::cmd
