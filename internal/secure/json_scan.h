#pragma once
// Eight-bytes-at-a-time tests for the JSON writer's and reader's string loops: most text
// holds no byte that needs attention, and testing a word at a time passes over it quickly.

#include <cstdint>
#include <cstring>

namespace velko::secure::json_detail {

inline constexpr uint64_t kEachByte = 0x0101010101010101;
inline constexpr uint64_t kHighBits = 0x8080808080808080;

inline uint64_t LoadWord(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Nonzero when some byte of `word` is below `limit` (limit <= 0x80).
inline uint64_t AnyByteBelow(uint64_t word, unsigned char limit) {
  return (word - kEachByte * limit) & ~word & kHighBits;
}

// Nonzero when some byte of `word` equals `byte`.
inline uint64_t AnyByteEqual(uint64_t word, unsigned char byte) { return AnyByteBelow(word ^ (kEachByte * byte), 1); }

// Nonzero when some byte is a control character, non-ASCII, a quotation mark or a backslash.
inline uint64_t AnyStringSpecial(uint64_t word) {
  return AnyByteBelow(word, 0x20) | (word & kHighBits) | AnyByteEqual(word, '"') | AnyByteEqual(word, '\\');
}

}  // namespace velko::secure::json_detail
