#include "cmd/velko-server/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

// Hand-written: no library renders the exact escape forms the flag messages use.
namespace velko::cmd {
namespace {

struct CodePointRange {
  char32_t first, last;
};

constexpr CodePointRange kPrintable[] = {
#include "cmd/velko-server/printable_ranges.inc"
};

// upper_bound finds the first range starting after c, so only the range just before it can contain
// c; this needs kPrintable sorted by first with no overlaps.
bool IsPrintable(char32_t c) {
  const auto* after = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), c,
                                       [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return after != std::begin(kPrintable) && c <= std::prev(after)->last;
}

struct Decoded {
  char32_t code_point;
  size_t width;  // 0 when the bytes at the start are not valid UTF-8
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
Decoded DecodeUtf8(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  size_t width;
  char32_t value;
  uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3, value = lead & 0x0F;
    // These second-byte bounds reject overlong three- and four-byte forms, UTF-16 surrogates (ED
    // A0 to ED BF) and values above U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 0};
  }
  // The size check comes first so that byte(1) is never read past the end.
  if (s.size() < width || byte(1) < low || byte(1) > high) return {0, 0};
  for (size_t i = 1; i < width; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return {value, width};
}

void AppendHex(std::string& out, char32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void AppendEscaped(std::string& out, char32_t c, std::string_view bytes) {
  if (c == '"' || c == '\\') {
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  if (IsPrintable(c)) {
    out += bytes;
    return;
  }
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (c < 0x20 || c == 0x7F) {
    out += "\\x";
    AppendHex(out, c, 2);
  } else if (c < 0x10000) {
    out += "\\u";
    AppendHex(out, c, 4);
  } else {
    out += "\\U";
    AppendHex(out, c, 8);
  }
}

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const Decoded decoded = DecodeUtf8(text);
    // An invalid byte such as 0xFF becomes \xff and decoding resumes at the next byte, so one bad
    // byte never swallows the valid text after it.
    if (decoded.width == 0) {
      out += "\\x";
      AppendHex(out, static_cast<uint8_t>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    AppendEscaped(out, decoded.code_point, text.substr(0, decoded.width));
    text.remove_prefix(decoded.width);
  }
  out += '"';
  return out;
}

}  // namespace velko::cmd
