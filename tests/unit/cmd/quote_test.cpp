#include "cmd/velko-server/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace velko::cmd {
namespace {

TEST(QuoteText, KeepsPrintableUtf8AndEscapesTheRest) {
  const struct {
    std::string text, quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain text 1", R"("plain text 1")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\u00e9 \u20ac \U0001F600", "\"caf\u00e9 \u20ac \U0001F600\""},
      {"\ufffd", "\"\ufffd\""},                       // encoded replacement character is printable
      {"\u00a0\u00ad\u2028\u200b", R"("\u00a0\u00ad\u2028\u200b")"},  // space, format and separators
      {"\ue000\u0378", R"("\ue000\u0378")"},          // private use, unassigned
      {"\U000E0001\U0010FFFF", R"("\U000e0001\U0010ffff")"},
      {"\x80\xff", R"("\x80\xff")"},                  // bytes that start no character
      {"\xc0\x80", R"("\xc0\x80")"},                  // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xe2\x82", R"("\xe2\x82")"},                  // cut short
      {"\xe2\x82x", R"("\xe2\x82x")"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteText(c.text), c.quoted);
}

}  // namespace
}  // namespace velko::cmd
