#pragma once
// Pure checks behind `serve`: the loopback rule for unencrypted serving and the
// lexical cleaning of the data path in the start-up line. (The listen address is
// split by the HTTP layer's SplitHostPort.)

#include <string>
#include <string_view>


namespace velko::cmd {

// True only for a literal loopback IP: IPv4 in 127.0.0.0/8 (dotted decimal, no leading
// zeros), ::1, or 127.0.0.0/8 mapped into IPv6. Names, zones and other addresses are false.
bool IsLiteralLoopback(std::string_view host);

// Lexical path cleaning: drops repeated and trailing separators and "." elements,
// resolves ".." against the element before it; an empty result is ".".
std::string CleanPath(std::string_view path);

}  // namespace velko::cmd
