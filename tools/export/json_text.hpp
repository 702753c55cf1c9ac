// Text that JSON readers accept, for the files the sharded runs write.
#pragma once

#include <string>
#include <string_view>

namespace fvexport {

// text as a JSON string, quotes included: the quote, the backslash and every
// control character escaped (\n, \t, ... or \u00XX), valid UTF-8 kept as it
// is, and each byte that is not part of valid UTF-8 (a path in another
// encoding) replaced by U+FFFD, since a JSON text must be UTF-8.
std::string json_string(std::string_view text);

// value as a JSON number with at most `decimals` digits after the point,
// trailing zeros dropped ("7", "6.5"); null when it is not finite.
std::string json_number(double value, int decimals);

}  // namespace fvexport
