#pragma once
// Double-quoted rendering of arbitrary bytes for messages, as the flag parser shows
// offending values: printable UTF-8 kept, everything else escaped.

#include <string>
#include <string_view>

namespace velko::cmd {

// "\"" + text + "\"" with '"' and '\\' backslashed; \a \b \f \n \r \t \v for those
// controls; \xHH for other controls and for bytes that are not valid UTF-8; \uHHHH or
// \UHHHHHHHH for valid but unprintable characters.
std::string QuoteText(std::string_view text);

}  // namespace velko::cmd
