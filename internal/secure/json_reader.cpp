/*
 * Reads JSON in one forward pass over a byte range, advancing pos_ token by token. ScanString and
 * ScanNumber check each piece of text without copying it, and the typed Read methods convert it,
 * decoding string content only when an escape or a non-ASCII byte was seen. Callers walk objects
 * and arrays through BeginObject/NextMember and BeginArray/NextElement, which count depth_ against
 * kMaxDepth. Every failure goes through FailAt, which keeps the first error and moves pos_ to
 * end_, so later calls fail at once. Finish checks for trailing text and returns the kept error.
 */
#include "secure/json_reader.h"

#include <array>
#include <charconv>
#include <string>

#include "secure/base64.h"
#include "secure/json_instant.h"
#include "secure/json_scan.h"
#include "secure/json_utf8.h"

namespace velko::secure::json_detail {
namespace {

// How a byte inside a string is scanned.
enum StringByte : uint8_t { kPlain, kQuote, kBackslash, kControl, kNonAscii };

// Table for ScanString's byte-at-a-time loop. Bytes below 0x20 are errors, the quote and the
// backslash need handling, and bytes from 0x80 clear `plain`. Every other byte stays kPlain (zero)
// from the value-initialized array.
constexpr std::array<uint8_t, 256> MakeStringBytes() {
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 0x20; ++c) classes[c] = kControl;
  classes['"'] = kQuote;
  classes['\\'] = kBackslash;
  for (int c = 0x80; c < 0x100; ++c) classes[c] = kNonAscii;
  return classes;
}
constexpr auto kStringBytes = MakeStringBytes();

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Value of one hex digit in either case. It returns -1 for any other byte, which callers use to
// stop a run of hex digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at p as a code unit, or -1.
int32_t Hex4(const char* p) {
  // Builds the value most significant digit first: "00e9" gives 0, 0, 14, then 14*16+9 = 233. It
  // reads exactly four bytes, so callers must first check that four are there.
  int32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = HexValue(p[i]);
    if (digit < 0) return -1;
    value = value << 4 | digit;
  }
  return value;
}

// Encodes in the shortest UTF-8 form chosen by range; e.g. 0xE9 is below 0x800 and gives 0xC3
// 0xA9. Inputs come from Hex4 or from a combined surrogate pair, so they never exceed 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | code_point >> 6));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | code_point >> 12));
    out.push_back(static_cast<char>(0x80 | (code_point >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | code_point >> 18));
    out.push_back(static_cast<char>(0x80 | (code_point >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Written in place of unpaired surrogate escapes and of bytes that start no valid UTF-8 sequence.
constexpr uint32_t kReplacement = 0xFFFD;

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Case-insensitive equality of a key with an ASCII field name, by simple case folding.
bool FoldEqual(std::string_view key, std::string_view name) {
  // `i` walks the key's bytes and `j` the name's characters; a folding character takes several key
  // bytes for one name byte. E.g. key "ID" matches "id". A longer key fails when j reaches
  // name.size(), and a shorter one fails the final test.
  size_t j = 0;
  for (size_t i = 0; i < key.size(); ++j) {
    if (j == name.size()) return false;
    const char wanted = AsciiUpper(name[j]);
    if (static_cast<unsigned char>(key[i]) < 0x80) {
      if (AsciiUpper(key[i]) != wanted) return false;
      ++i;
    } else if (wanted == 'K' && key.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
      i += 3;
    } else if (wanted == 'S' && key.substr(i, 2) == "\xC5\xBF") {  // LATIN SMALL LETTER LONG S
      i += 2;
    } else {
      return false;  // no other non-ASCII character folds to an ASCII one
    }
  }
  return j == name.size();
}

// A key quoted for an error message, control bytes made visible.
std::string QuoteKey(std::string_view key) {
  // Only the quote and the backslash are escaped. Bytes below 0x20 and 0x7f are shown as \x with
  // two hex digits, so a newline becomes \x0a; bytes from 0x80 pass through unchanged.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (unsigned char c : key) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      quoted += "\\x";
      quoted += kHex[c >> 4];
      quoted += kHex[c & 15];
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

}  // namespace

// Three passes, cheapest first: the hinted slot, an exact scan, then a case-folding scan. An exact
// match anywhere beats a folded match earlier in the list, and with duplicate names the lowest
// index wins within a pass.
int MatchMemberName(std::string_view key, const std::string_view* names, size_t count, size_t hint) {
  if (hint < count && names[hint] == key) return static_cast<int>(hint);
  for (size_t i = 0; i < count; ++i) {
    if (names[i] == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < count; ++i) {
    if (FoldEqual(key, names[i])) return static_cast<int>(i);
  }
  return -1;
}

void DecodeStringContent(std::string_view raw, std::string& out) {
  out.clear();
  const char* p = raw.data();
  const char* const end = p + raw.size();
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '\\') {
      const char kind = p[1];
      p += 2;
      switch (kind) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t code_point = static_cast<uint32_t>(Hex4(p));
          p += 4;
          if (code_point >= 0xD800 && code_point <= 0xDFFF) {
            // Only a high surrogate followed by an escaped low one makes a character.
            int32_t low = -1;
            // A low surrogate escape is looked for only after a high one (below 0xDC00) and only
            // when six bytes remain. A lone low surrogate, or a high one followed by anything
            // else, becomes U+FFFD, and whatever follows is decoded on its own.
            if (code_point < 0xDC00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u') low = Hex4(p + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              code_point = 0x10000 + ((code_point - 0xD800) << 10) + static_cast<uint32_t>(low - 0xDC00);
              p += 6;
            } else {
              code_point = kReplacement;
            }
          }
          AppendUtf8(out, code_point);
          break;
        }
        // Validation leaves only the escapes that stand for themselves.
        default: out.push_back(kind); break;  // '"', '\\', '/'
      }
    } else if (c < 0x80) {
      // Copies a whole run of ASCII bytes at once; the run stops at a backslash or at a byte from
      // 0x80.
      const char* run = p;
      while (p < end && static_cast<unsigned char>(*p) < 0x80 && *p != '\\') ++p;
      out.append(run, p);
    } else {
      // A valid multi-byte sequence is copied as it is. An invalid byte is replaced on its own,
      // and scanning resumes at the next byte, which may be the start of a valid sequence.
      const size_t length = Utf8SequenceLength(reinterpret_cast<const unsigned char*>(p), end - p);
      if (length == 0) {
        AppendUtf8(out, kReplacement);
        ++p;
      } else {
        out.append(p, length);
        p += length;
      }
    }
  }
}

void JsonReader::SkipSpace() {
  // Indented text puts long runs of spaces before most tokens.
  constexpr uint64_t kSpaces = kEachByte * ' ';
  // After each white-space byte, eight-byte words made only of ' ' are skipped whole. Any other
  // white space falls back to the byte test.
  while (pos_ != end_ && IsSpace(*pos_)) {
    ++pos_;
    while (end_ - pos_ >= 8 && LoadWord(reinterpret_cast<const unsigned char*>(pos_)) == kSpaces) pos_ += 8;
  }
}

// Later errors are dropped, and the offset counts from the start of the text. Moving pos_ to end_
// makes every later read fail without reaching input. It always returns false, so callers can
// return its result.
bool JsonReader::FailAt(const char* at, std::string message) {
  if (!error_) error_ = Error("json: " + message + " at offset " + std::to_string(Offset(at)));
  pos_ = end_;
  return false;
}

// Names the byte that fails: printable ASCII is quoted, anything else is shown in hex, e.g. a tab
// gives "invalid character byte 0x09 in string literal".
bool JsonReader::FailSyntax(const char* context) {
  if (AtEnd()) return FailAt(pos_, "unexpected end of JSON input");
  const auto c = static_cast<unsigned char>(*pos_);
  std::string shown;
  if (c >= 0x20 && c < 0x7f) {
    shown = std::string("'") + static_cast<char>(c) + "'";
  } else {
    static constexpr char kHex[] = "0123456789abcdef";
    shown = std::string("byte 0x") + kHex[c >> 4] + kHex[c & 15];
  }
  return FailAt(pos_, "invalid character " + shown + " " + context);
}

// Skips the whole value of the wrong type first and names it by its first byte; if skipping fails,
// that syntax error is kept instead. A first byte not listed must be '-' or a digit, since
// SkipValue accepted it.
bool JsonReader::FailType(const char* expected) {
  const char* start = pos_;
  if (!SkipValue()) return false;  // a malformed value is reported as such
  const char* found = "number";
  switch (*start) {
    case '"': found = "string"; break;
    case '{': found = "object"; break;
    case '[': found = "array"; break;
    case 't':
    case 'f': found = "boolean"; break;
    case 'n': found = "null"; break;
  }
  return FailAt(start, std::string("cannot decode ") + found + " into " + expected);
}

// Fails quietly and leaves pos_ unchanged on a mismatch, so ReadBool can try "true" and then
// "false".
bool JsonReader::ConsumeLiteral(std::string_view literal) {
  if (static_cast<size_t>(end_ - pos_) < literal.size() || std::string_view(pos_, literal.size()) != literal) {
    return false;
  }
  pos_ += literal.size();
  return true;
}

// Advances byte by byte so that the error points at the first byte that differs, e.g. "nul!" fails
// at '!'.
bool JsonReader::ExpectLiteral(std::string_view literal) {
  for (char c : literal) {
    if (AtEnd() || *pos_ != c) return FailSyntax(("in literal " + std::string(literal)).c_str());
    ++pos_;
  }
  return true;
}

// When the value is not null, pos_ is left at it (after white space) for a typed Read.
bool JsonReader::TryNull() {
  SkipSpace();
  return ConsumeLiteral("null");
}

bool JsonReader::ScanString(std::string_view& raw, bool& plain) {
  // pos_ must be at the opening quote. `raw` excludes both quotes and points into the input.
  const char* start = ++pos_;  // after the opening quote
  plain = true;
  // Whole words with no special byte go first, then single kPlain bytes; only a special byte
  // reaches the switch. The word loop needs eight bytes left, so the last bytes go one by one.
  for (;;) {
    while (end_ - pos_ >= 8 && !AnyStringSpecial(LoadWord(reinterpret_cast<const unsigned char*>(pos_)))) pos_ += 8;
    while (pos_ != end_ && kStringBytes[static_cast<unsigned char>(*pos_)] == kPlain) ++pos_;
    if (AtEnd()) return FailSyntax("in string literal");
    switch (kStringBytes[static_cast<unsigned char>(*pos_)]) {
      case kQuote:
        raw = std::string_view(start, static_cast<size_t>(pos_ - start));
        ++pos_;
        return true;
      // Non-ASCII bytes are not checked here; DecodeStringContent replaces invalid UTF-8 later.
      case kNonAscii:
        plain = false;
        ++pos_;
        break;
      case kControl:
        return FailSyntax("in string literal");
      case kBackslash: {
        plain = false;
        ++pos_;
        if (AtEnd()) return FailSyntax("in string escape code");
        const char kind = *pos_;
        if (kind == 'u') {
          if (end_ - pos_ < 5 || Hex4(pos_ + 1) < 0) {
            ++pos_;
            while (pos_ != end_ && HexValue(*pos_) >= 0) ++pos_;
            return FailSyntax("in \\u hexadecimal character escape");
          }
          pos_ += 5;
        } else if (kind == '"' || kind == '\\' || kind == '/' || kind == 'b' || kind == 'f' || kind == 'n' ||
                   kind == 'r' || kind == 't') {
          ++pos_;
        } else {
          return FailSyntax("in string escape code");
        }
        break;
      }
    }
  }
}

// Optional minus, then a lone 0 or digits without a leading zero, then an optional fraction and
// exponent, each needing at least one digit. "01" scans as "0" and leaves '1' after the literal.
// `integer` is false once a fraction or exponent appears, so "1e3" is not an integer.
bool JsonReader::ScanNumber(std::string_view& literal, bool& integer) {
  const char* start = pos_;
  if (*pos_ == '-') ++pos_;
  if (AtEnd()) return FailSyntax("in numeric literal");
  if (*pos_ == '0') {
    ++pos_;
  } else if (IsDigit(*pos_)) {
    while (pos_ != end_ && IsDigit(*pos_)) ++pos_;
  } else {
    return FailSyntax("in numeric literal");
  }
  integer = true;
  if (pos_ != end_ && *pos_ == '.') {
    integer = false;
    ++pos_;
    if (AtEnd() || !IsDigit(*pos_)) return FailSyntax("after decimal point in numeric literal");
    while (pos_ != end_ && IsDigit(*pos_)) ++pos_;
  }
  if (pos_ != end_ && (*pos_ == 'e' || *pos_ == 'E')) {
    integer = false;
    ++pos_;
    if (pos_ != end_ && (*pos_ == '+' || *pos_ == '-')) ++pos_;
    if (AtEnd() || !IsDigit(*pos_)) return FailSyntax("in exponent of numeric literal");
    while (pos_ != end_ && IsDigit(*pos_)) ++pos_;
  }
  literal = std::string_view(start, static_cast<size_t>(pos_ - start));
  return true;
}

// Checks and discards one value of any type. Objects and arrays recurse through the same
// Begin/Next methods, so kMaxDepth bounds the recursion.
bool JsonReader::SkipValue() {
  SkipSpace();
  if (AtEnd()) return FailSyntax("");
  std::string_view ignored;
  bool flag = false;
  switch (*pos_) {
    case '"':
      return ScanString(ignored, flag);
    case '{':
      if (!BeginObject()) return false;
      for (bool first = true; NextMember(ignored, first); first = false) {
        if (!SkipValue()) return false;
      }
      // NextMember also returns false on failure, and ok() tells a closing brace from an error.
      return ok();
    case '[':
      if (!BeginArray()) return false;
      for (bool first = true; NextElement(first); first = false) {
        if (!SkipValue()) return false;
      }
      return ok();
    case 't':
      return ExpectLiteral("true");
    case 'f':
      return ExpectLiteral("false");
    case 'n':
      return ExpectLiteral("null");
    default:
      if (*pos_ == '-' || IsDigit(*pos_)) return ScanNumber(ignored, flag);
      return FailSyntax("looking for beginning of value");
  }
}

// Plain content is copied directly; otherwise escapes are resolved and invalid UTF-8 is replaced.
bool JsonReader::ReadString(std::string& out) {
  SkipSpace();
  if (AtEnd() || *pos_ != '"') return FailType("text");
  std::string_view raw;
  bool plain = false;
  if (!ScanString(raw, plain)) return false;
  if (plain) {
    out.assign(raw);
  } else {
    DecodeStringContent(raw, out);
  }
  return true;
}

// Escaped content is decoded into text_buffer_ before Base64 decoding. Errors point at the opening
// quote.
bool JsonReader::ReadBytes(std::string& out) {
  SkipSpace();
  const char* start = pos_;
  if (AtEnd() || *pos_ != '"') return FailType("byte string");
  std::string_view raw;
  bool plain = false;
  if (!ScanString(raw, plain)) return false;
  if (!plain) {
    DecodeStringContent(raw, text_buffer_);
    raw = text_buffer_;
  }
  auto bytes = Base64Decode(raw);
  if (!bytes) return FailAt(start, "invalid Base64 text in byte string");
  out = std::move(*bytes);
  return true;
}

bool JsonReader::ReadBool(bool& out) {
  SkipSpace();
  if (ConsumeLiteral("true")) {
    out = true;
  } else if (ConsumeLiteral("false")) {
    out = false;
  } else {
    return FailType("boolean");
  }
  return true;
}

// Any literal starting with '-' fails, "-0" included. A value that from_chars cannot fit in 64
// bits, or one above `max`, is out of range. Messages show at most 32 bytes of the literal.
bool JsonReader::ReadUint(uint64_t& out, uint64_t max) {
  SkipSpace();
  const char* start = pos_;
  if (AtEnd() || (*pos_ != '-' && !IsDigit(*pos_))) return FailType("unsigned integer");
  std::string_view literal;
  bool integer = false;
  if (!ScanNumber(literal, integer)) return false;
  if (!integer) return FailAt(start, "number " + std::string(literal.substr(0, 32)) + " is not an integer");
  uint64_t value = 0;
  const auto result = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (literal[0] == '-' || result.ec != std::errc() || value > max) {
    return FailAt(start, "number " + std::string(literal.substr(0, 32)) + " out of range for unsigned integer");
  }
  out = value;
  return true;
}

// from_chars reports overflow of int64_t, and the caller's bounds are checked after it; with min
// -128 and max 127, 128 is rejected.
bool JsonReader::ReadInt(int64_t& out, int64_t min, int64_t max) {
  SkipSpace();
  const char* start = pos_;
  if (AtEnd() || (*pos_ != '-' && !IsDigit(*pos_))) return FailType("integer");
  std::string_view literal;
  bool integer = false;
  if (!ScanNumber(literal, integer)) return false;
  if (!integer) return FailAt(start, "number " + std::string(literal.substr(0, 32)) + " is not an integer");
  int64_t value = 0;
  const auto result = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (result.ec != std::errc() || value < min || value > max) {
    return FailAt(start, "number " + std::string(literal.substr(0, 32)) + " out of range for integer");
  }
  out = value;
  return true;
}

bool JsonReader::ReadInstant(Instant& out) {
  SkipSpace();
  const char* start = pos_;
  if (AtEnd() || *pos_ != '"') return FailType("instant");
  std::string_view raw;
  bool plain = false;
  if (!ScanString(raw, plain)) return false;
  // The text is taken as it stands: an escape never forms part of a date-time.
  auto instant = ParseInstantText(raw);
  if (!instant) return FailAt(start, "instant is not RFC 3339 date-time text");
  out = *instant;
  return true;
}

bool JsonReader::BeginObject() {
  SkipSpace();
  if (AtEnd() || *pos_ != '{') return FailType("object");
  // depth_ is raised before the brace is consumed, so the error offset is the brace; NextMember
  // lowers it at the closing brace.
  if (++depth_ > kMaxDepth) return FailAt(pos_, "nesting deeper than " + std::to_string(kMaxDepth));
  ++pos_;
  return true;
}

// Reads the comma (except before the first member), the key and the colon, and leaves pos_ before
// the member value. A plain key points into the input. A decoded key lives in key_buffer_ and
// lasts only until the next decoded key.
bool JsonReader::NextMember(std::string_view& key, bool first) {
  SkipSpace();
  if (AtEnd()) return FailSyntax("");
  if (*pos_ == '}') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (*pos_ != ',') return FailSyntax("after object member value");
    ++pos_;
    SkipSpace();
  }
  if (AtEnd() || *pos_ != '"') return FailSyntax("looking for beginning of object key string");
  std::string_view raw;
  bool plain = false;
  if (!ScanString(raw, plain)) return false;
  if (plain) {
    key = raw;
  } else {
    DecodeStringContent(raw, key_buffer_);
    key = key_buffer_;
  }
  SkipSpace();
  if (AtEnd() || *pos_ != ':') return FailSyntax("after object key");
  ++pos_;
  return true;
}

bool JsonReader::SkipUnknownMember(std::string_view key) {
  // The strict-mode error quotes the key but gives no offset.
  if (mode_ == Mode::kStrict) {
    if (!error_) error_ = Error("json: unknown field " + QuoteKey(key));
    pos_ = end_;
    return false;
  }
  return SkipValue();
}

bool JsonReader::BeginArray() {
  SkipSpace();
  if (AtEnd() || *pos_ != '[') return FailType("array");
  if (++depth_ > kMaxDepth) return FailAt(pos_, "nesting deeper than " + std::to_string(kMaxDepth));
  ++pos_;
  return true;
}

// Leaves pos_ before the element's value, and the caller's Read skips the white space. With a
// trailing comma, as in [1,], that read meets ']' and fails.
bool JsonReader::NextElement(bool first) {
  SkipSpace();
  if (AtEnd()) return FailSyntax("");
  if (*pos_ == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (*pos_ != ',') return FailSyntax("after array element");
    ++pos_;
  }
  return true;
}

Result<void> JsonReader::Finish() {
  if (!error_) {
    SkipSpace();
    // Runs only when no error is kept. In strict mode trailing text gives "trailing JSON" with no
    // offset; otherwise it is a syntax error at its first byte.
    if (!AtEnd()) {
      if (mode_ == Mode::kStrict) error_ = Error("trailing JSON");
      else FailSyntax("after top-level value");
    }
  }
  if (error_) return Fail(std::move(*error_));
  return {};
}

}  // namespace velko::secure::json_detail
