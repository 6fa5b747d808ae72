#include "secure/json_writer.h"

#include <array>
#include <charconv>

#include "secure/base64.h"
#include "secure/json_instant.h"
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

void AppendEscape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default: {
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(escape, sizeof escape);
    }
  }
}

}  // namespace

void JsonWriter::NewLine() {
  out_.push_back('\n');
  out_.append(static_cast<size_t>(depth_) * 2, ' ');
}

void JsonWriter::BeginObject() {
  out_.push_back('{');
  ++depth_;
}

void JsonWriter::Member(std::string_view name, bool first) {
  if (!first) out_.push_back(',');
  if (indented_) NewLine();
  out_.push_back('"');
  out_.append(name);
  out_.append(indented_ ? "\": " : "\":");
}

void JsonWriter::MapKey(std::string_view key, bool first) {
  if (!first) out_.push_back(',');
  if (indented_) NewLine();
  String(key);
  out_.append(indented_ ? ": " : ":");
}

void JsonWriter::EndObject(bool empty) {
  --depth_;
  if (indented_ && !empty) NewLine();
  out_.push_back('}');
}

void JsonWriter::BeginArray() {
  out_.push_back('[');
  ++depth_;
}

void JsonWriter::Element(bool first) {
  if (!first) out_.push_back(',');
  if (indented_) NewLine();
}

void JsonWriter::EndArray(bool empty) {
  --depth_;
  if (indented_ && !empty) NewLine();
  out_.push_back(']');
}

void JsonWriter::String(std::string_view text) {
  out_.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  const auto* run = p;  // start of bytes not yet copied out
  while (p < end) {
    const uint8_t byte_class = kByteClasses[*p];
    if (byte_class == kPlain) {
      ++p;
      continue;
    }
    size_t length = 1;
    if (byte_class == kNonAscii) {
      length = Utf8SequenceLength(p, static_cast<size_t>(end - p));
      // U+2028 and U+2029 end lines in JavaScript, so they are escaped.
      const bool line_separator = length == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] | 1) == 0xA9;
      if (length != 0 && !line_separator) {
        p += length;
        continue;
      }
    }
    out_.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (byte_class == kEscape) {
      AppendEscape(out_, *p);
    } else if (length == 0) {
      out_.append("\\ufffd");
      length = 1;
    } else {
      out_.append(p[2] == 0xA8 ? "\\u2028" : "\\u2029");
    }
    p += length;
    run = p;
  }
  out_.append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
  out_.push_back('"');
}

void JsonWriter::Bytes(std::string_view bytes) {
  out_.push_back('"');
  out_.append(Base64Encode(bytes));
  out_.push_back('"');
}

void JsonWriter::Bool(bool value) { out_.append(value ? "true" : "false"); }

void JsonWriter::Uint(uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void JsonWriter::Int(int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void JsonWriter::Instant(const secure::Instant& value) {
  out_.push_back('"');
  if (auto written = AppendInstantText(out_, value); !written && !error_) error_ = std::move(written.error());
  out_.push_back('"');
}

void JsonWriter::Null() { out_.append("null"); }

}  // namespace velko::secure::json_detail
