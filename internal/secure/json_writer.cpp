#include "secure/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "secure/base64.h"
#include "secure/json_instant.h"
#include "secure/json_scan.h"
#include "secure/json_utf8.h"

namespace velko::secure::json_detail {
namespace {

// How a byte is written inside a string: as itself, as an escape, or (non-ASCII) after
// a UTF-8 check.
enum ByteClass : uint8_t { kPlain, kEscape, kNonAscii };

constexpr std::array<uint8_t, 256> MakeByteClasses() {
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 0x20; ++c) classes[c] = kEscape;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) classes[c] = kEscape;
  for (int c = 0x80; c < 0x100; ++c) classes[c] = kNonAscii;
  return classes;
}
constexpr auto kByteClasses = MakeByteClasses();

// At most this many output bytes per input byte of a string ("\u001f" for one byte).
constexpr size_t kMaxEscapeWidth = 6;
// Strings are escaped in chunks so that a long text does not need six times its size at once.
constexpr size_t kStringChunk = 4096;

char* PutEscape(char* o, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  *o++ = '\\';
  switch (c) {
    case '"': *o++ = '"'; return o;
    case '\\': *o++ = '\\'; return o;
    case '\b': *o++ = 'b'; return o;
    case '\f': *o++ = 'f'; return o;
    case '\n': *o++ = 'n'; return o;
    case '\r': *o++ = 'r'; return o;
    case '\t': *o++ = 't'; return o;
    default:
      std::memcpy(o, "u00", 3);
      o[3] = kHex[c >> 4];
      o[4] = kHex[c & 15];
      return o + 5;
  }
}

// Nonzero when some byte of `word` must be looked at before it is written.
uint64_t AnyWriteSpecial(uint64_t word) {
  return AnyStringSpecial(word) | AnyByteEqual(word, '<') | AnyByteEqual(word, '>') | AnyByteEqual(word, '&');
}

}  // namespace

JsonWriter::JsonWriter(std::string& out, Style style)
    : out_(out), cursor_(out.data() + out.size()), limit_(cursor_), indented_(style == Style::kIndented) {}

void JsonWriter::Grow(size_t bytes) {
  const size_t used = static_cast<size_t>(cursor_ - out_.data());
  // Fourfold growth: every regrowth copies all text so far, and files run to megabytes.
  const size_t wanted = std::max({out_.size() * 4, used + bytes, size_t{65536}});
  // Shrinks to the bytes written first, so that only they are copied, then opens room that
  // is written before it is ever read.
  out_.resize_and_overwrite(used, [used](char*, size_t) { return used; });
  out_.resize_and_overwrite(wanted, [](char*, size_t size) { return size; });
  cursor_ = out_.data() + used;
  limit_ = out_.data() + out_.size();
}

std::optional<Error> JsonWriter::Finish() {
  const size_t used = static_cast<size_t>(cursor_ - out_.data());
  out_.resize_and_overwrite(used, [used](char*, size_t) { return used; });
  cursor_ = limit_ = out_.data() + used;
  return std::move(error_);
}

void JsonWriter::Put(std::string_view text) {
  std::memcpy(Room(text.size()), text.data(), text.size());
  cursor_ += text.size();
}

void JsonWriter::NewLine() {
  const size_t spaces = static_cast<size_t>(depth_) * 2;
  char* o = Room(spaces + 1);
  *o = '\n';
  std::memset(o + 1, ' ', spaces);
  cursor_ = o + 1 + spaces;
}

void JsonWriter::BeginObject() {
  Put('{');
  ++depth_;
}

void JsonWriter::Member(std::string_view name, bool first) {
  if (!first) Put(',');
  if (indented_) NewLine();
  char* o = Room(name.size() + 4);
  *o++ = '"';
  std::memcpy(o, name.data(), name.size());
  o += name.size();
  *o++ = '"';
  *o++ = ':';
  if (indented_) *o++ = ' ';
  cursor_ = o;
}

void JsonWriter::MapKey(std::string_view key, bool first) {
  if (!first) Put(',');
  if (indented_) NewLine();
  String(key);
  Put(':');
  if (indented_) Put(' ');
}

void JsonWriter::EndObject(bool empty) {
  --depth_;
  if (indented_ && !empty) NewLine();
  Put('}');
}

void JsonWriter::BeginArray() {
  Put('[');
  ++depth_;
}

void JsonWriter::Element(bool first) {
  if (!first) Put(',');
  if (indented_) NewLine();
}

void JsonWriter::EndArray(bool empty) {
  --depth_;
  if (indented_ && !empty) NewLine();
  Put(']');
}

void JsonWriter::String(std::string_view text) {
  Put('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const auto* chunk_end = end - p > static_cast<ptrdiff_t>(kStringChunk) ? p + kStringChunk : end;
    StringChunk(p, chunk_end, end);
  }
  Put('"');
}

// Escapes from p up to chunk_end; a UTF-8 sequence may run past chunk_end, up to end.
void JsonWriter::StringChunk(const unsigned char*& p, const unsigned char* chunk_end, const unsigned char* end) {
  char* o = Room(static_cast<size_t>(chunk_end - p + 3) * kMaxEscapeWidth);
  while (p < chunk_end) {
    if (chunk_end - p >= 8) {
      const uint64_t word = LoadWord(p);
      if (!AnyWriteSpecial(word)) {
        std::memcpy(o, &word, 8);
        o += 8;
        p += 8;
        continue;
      }
    }
    switch (kByteClasses[*p]) {
      case kPlain:
        *o++ = static_cast<char>(*p++);
        break;
      case kEscape:
        o = PutEscape(o, *p++);
        break;
      default: {
        const size_t length = Utf8SequenceLength(p, static_cast<size_t>(end - p));
        if (length == 0) {
          std::memcpy(o, "\\ufffd", 6);
          o += 6;
          ++p;
        } else if (length == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] | 1) == 0xA9) {
          // U+2028 and U+2029 end lines in JavaScript, so they are escaped.
          std::memcpy(o, p[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
          o += 6;
          p += 3;
        } else {
          std::memcpy(o, p, length);
          o += length;
          p += length;
        }
      }
    }
  }
  cursor_ = o;
}

void JsonWriter::Bytes(std::string_view bytes) {
  Put('"');
  Put(Base64Encode(bytes));
  Put('"');
}

void JsonWriter::Bool(bool value) { Put(value ? std::string_view("true") : std::string_view("false")); }

void JsonWriter::Uint(uint64_t value) {
  char* o = Room(24);
  cursor_ = std::to_chars(o, o + 24, value).ptr;
}

void JsonWriter::Int(int64_t value) {
  char* o = Room(24);
  cursor_ = std::to_chars(o, o + 24, value).ptr;
}

void JsonWriter::Instant(const secure::Instant& value) {
  char* o = Room(kMaxInstantText + 2);
  *o++ = '"';
  auto written = PutInstantText(o, value);
  if (!written) {
    if (!error_) error_ = std::move(written.error());
    return;
  }
  o = *written;
  *o++ = '"';
  cursor_ = o;
}

void JsonWriter::Null() { Put("null"); }

}  // namespace velko::secure::json_detail
