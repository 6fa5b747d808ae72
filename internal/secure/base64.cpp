/*
 * Encodes bytes as padded standard Base64 and decodes it back strictly. Encoding maps each three
 * input bytes to four alphabet symbols and pads a final one- or two-byte remainder with '='.
 * Decoding looks up each character in a 256-entry table built at compile time, where marker values
 * separate skipped line breaks, padding and invalid bytes from the 64 data values.
 */
#include "secure/base64.h"

#include <array>
#include <cstdint>

namespace velko::secure {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The markers all lie above 63, so none can collide with a data value.
constexpr uint8_t kInvalid = 0xff;
constexpr uint8_t kSkip = 0xfe;     // CR, LF
constexpr uint8_t kPadding = 0xfd;  // '='

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  table['\r'] = kSkip;
  table['\n'] = kSkip;
  table['='] = kPadding;
  return table;
}
constexpr auto kDecode = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // The size rounds up to whole groups: 5 bytes give (5 + 2) / 3 * 4 = 8 characters.
  out.resize((bytes.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size(), i = 0, o = 0;
  for (; i + 3 <= n; i += 3) {
    // The three bytes form 24 bits, which are read out six at a time from the top.
    uint32_t group = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    out[o++] = kAlphabet[group >> 18];
    out[o++] = kAlphabet[(group >> 12) & 63];
    out[o++] = kAlphabet[(group >> 6) & 63];
    out[o++] = kAlphabet[group & 63];
  }
  if (size_t rest = n - i; rest > 0) {
    // Missing bytes count as zero. One leftover byte gives two symbols and "==", two give three
    // and "=": "M" (0x4d) gives group 0x4d0000, indices 19 and 16, so "TQ==".
    uint32_t group = uint32_t{in[i]} << 16 | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
    out[o++] = kAlphabet[group >> 18];
    out[o++] = kAlphabet[(group >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  std::string out;
  // Only an estimate, since skipped line breaks and padding make the real size smaller.
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int count = 0;      // data symbols in the current group
  int padding = 0;    // '=' in the current group
  bool done = false;  // a padded group ended the data
  for (char c : text) {
    uint8_t value = kDecode[static_cast<uint8_t>(c)];
    if (value == kSkip) continue;
    if (done || value == kInvalid) return std::nullopt;
    if (value == kPadding) {
      // With fewer than two data symbols, the '=' would stand in the first or second place of a
      // group.
      if (count < 2) return std::nullopt;  // '=' may fill only the last one or two places
      // Waits until data and padding fill four places: two symbols and one '=' still need a second
      // '='.
      if (count + ++padding < 4) continue;
      // Two symbols hold 12 bits and give one byte; three hold 18 and give two; the low 4 or 2
      // bits are dropped unchecked.
      if (count == 2) {
        out.push_back(static_cast<char>(group >> 4));
      } else {
        out.push_back(static_cast<char>(group >> 10));
        out.push_back(static_cast<char>(group >> 2));
      }
      // After this, any character other than CR or LF fails at the check above.
      done = true;
      continue;
    }
    // Rejects input such as "AB=C".
    if (padding > 0) return std::nullopt;  // data between two '='
    group = group << 6 | value;
    if (++count == 4) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>(group >> 8));
      out.push_back(static_cast<char>(group));
      group = 0;
      count = 0;
    }
  }
  // Rejects input that ends mid-group, such as "QUJ" or "QQ="; empty input decodes to an empty
  // string.
  if (!done && (count != 0 || padding != 0)) return std::nullopt;
  return out;
}

}  // namespace velko::secure
