/*
 * Parses velko-server's command-line flags into a Flags record and writes the usage listing.
 * kFlagDefinitions ties each flag name to a member pointer of Flags and a help text. ParseFlags
 * walks the arguments and finds each name with FindFlag. Assign then stores the value according to
 * the pointer's kind, reading integers with ParseSignedInteger or ParseUnsignedInteger. On an
 * error, the message and WriteUsage's listing go to the error stream, and DefaultNote reads a
 * default-constructed Flags to show each default.
 */
#include "cmd/velko-server/flags.h"

#include <algorithm>
#include <array>
#include <optional>
#include <type_traits>
#include <variant>

#include "cmd/velko-server/integer_text.h"
#include "cmd/velko-server/quote.h"

// Hand-written: no Debian C++ library parses this flag syntax or prints these exact
// messages and usage listing.
namespace velko::cmd {
namespace {

using FlagField = std::variant<std::string Flags::*, int64_t Flags::*, uint64_t Flags::*>;

// One table row holds the name as typed after the dashes, the Flags member it fills, and its help
// text.
struct FlagDefinition {
  std::string_view name;
  FlagField field;
  std::string_view help;
};

// The order of definition; the usage listing sorts by name.
const std::array<FlagDefinition, 9> kFlagDefinitions = {{
    {"data", &Flags::data, "private server state directory"},
    {"listen", &Flags::listen, "HTTP/TLS listen address"},
    {"tls-cert", &Flags::tls_cert, "TLS certificate path"},
    {"tls-key", &Flags::tls_key, "TLS key path"},
    {"days", &Flags::days, "validity, in days, of the definitions that seed publishes"},
    {"file", &Flags::file, "unsigned definitions input"},
    {"sequence", &Flags::sequence, "strictly increasing publication sequence"},
    {"dist", &Flags::dist, "client binaries"},
    {"version", &Flags::version, "client release version"},
}};

const FlagDefinition* FindFlag(std::string_view name) {
  const auto found = std::find_if(kFlagDefinitions.begin(), kFlagDefinitions.end(),
                                  [&](const FlagDefinition& flag) { return flag.name == name; });
  return found == kFlagDefinitions.end() ? nullptr : &*found;
}

// Indexed by the variant's alternative, so the words must stay in FlagField's order: string,
// int64_t, uint64_t.
std::string_view KindWord(const FlagField& field) {
  static constexpr std::string_view kWords[] = {"string", "int", "uint"};
  return kWords[field.index()];
}

// " (default ...)" when the default is not empty or zero.
std::string DefaultNote(const FlagField& field) {
  // A default-constructed Flags supplies the defaults: data gives ` (default "./data")`, days
  // gives ` (default 14)`, and tls_cert, being empty, gives nothing.
  static const Flags kDefaults;
  return std::visit(
      [](auto member) -> std::string {
        const auto& value = kDefaults.*member;
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
          return value.empty() ? "" : " (default " + QuoteText(value) + ")";
        } else {
          return value == 0 ? "" : " (default " + std::to_string(value) + ")";
        }
      },
      field);
}

// Sorts pointers to the rows, so the table keeps its definition order. Each flag prints as two
// lines, such as "  -days int" followed by a tab-indented help line ending in its default note.
void WriteUsage(std::string_view command, std::ostream& err) {
  std::array<const FlagDefinition*, kFlagDefinitions.size()> sorted;
  std::transform(kFlagDefinitions.begin(), kFlagDefinitions.end(), sorted.begin(),
                 [](const FlagDefinition& flag) { return &flag; });
  std::sort(sorted.begin(), sorted.end(), [](const FlagDefinition* a, const FlagDefinition* b) { return a->name < b->name; });
  err << "Usage of " << command << ":\n";
  for (const FlagDefinition* flag : sorted) {
    err << "  -" << flag->name << ' ' << KindWord(flag->field) << "\n    \t" << flag->help
        << DefaultNote(flag->field) << '\n';
  }
}

// Stores `value` into the flag's field; on failure returns why it could not be read.
std::optional<std::string_view> Assign(Flags& flags, const FlagField& field, const std::string& value) {
  const auto reason = [](IntegerError error) -> std::string_view {
    return error == IntegerError::kRange ? "value out of range" : "parse error";
  };
  // The variant alternative picks the conversion; strings are stored as given, even when empty.
  if (const auto* text = std::get_if<std::string Flags::*>(&field)) {
    flags.*(*text) = value;
  } else if (const auto* signed_field = std::get_if<int64_t Flags::*>(&field)) {
    const auto number = ParseSignedInteger(value);
    if (!number) return reason(number.error());
    flags.*(*signed_field) = *number;
  } else {
    const auto number = ParseUnsignedInteger(value);
    if (!number) return reason(number.error());
    flags.*std::get<uint64_t Flags::*>(field) = *number;
  }
  return std::nullopt;
}

}  // namespace

Result<ParsedFlags> ParseFlags(std::string_view command, const std::vector<std::string>& args,
                               std::ostream& err) {
  // Every failure except help goes through here, so the message line always comes before the
  // listing.
  const auto fail = [&](std::string message) -> Result<ParsedFlags> {
    err << message << '\n';
    WriteUsage(command, err);
    return Fail(std::move(message));
  };

  ParsedFlags parsed;
  size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    // An empty argument, a lone "-", or anything not starting with '-' ends the flags and is left
    // in rest.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" ends the flags and is consumed
        ++next;
        break;
      }
      dashes = 2;
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    // Rejects "---x" and "-=x". name is never empty here: one dash leaves at least one character,
    // and "--" alone was handled above.
    if (name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    ++next;

    std::optional<std::string> value;
    // "-days=7" splits into name "days" and value "7"; "-file=" gives an empty value rather than
    // taking the next argument.
    if (const size_t equals = name.find('='); equals != std::string_view::npos) {
      value = std::string(name.substr(equals + 1));
      name = name.substr(0, equals);
    }
    const FlagDefinition* flag = FindFlag(name);
    if (flag == nullptr) {
      // Help is recognized only because h and help are not in the table, and it writes the listing
      // without a message line.
      if (name == "h" || name == "help") {
        WriteUsage(command, err);
        return Fail("flag: help requested");
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (!value) {
      // The next argument is the value even when it starts with "-".
      if (next == args.size()) return fail("flag needs an argument: -" + std::string(name));
      // So "-days -5" sets days to -5.
      value = args[next++];
    }
    // For example "-days=x" fails with: invalid value "x" for flag -days: parse error.
    if (const auto reason = Assign(parsed.flags, flag->field, *value)) {
      return fail("invalid value " + QuoteText(*value) + " for flag -" + std::string(name) + ": " +
                  std::string(*reason));
    }
  }
  // Everything from the first unconsumed argument on; for {"-days", "7", "seed"} rest is {"seed"}.
  parsed.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return parsed;
}

}  // namespace velko::cmd
