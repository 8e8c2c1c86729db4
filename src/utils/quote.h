#pragma once

#include <string>
#include <string_view>

namespace plumeter::utils {

// Printable: Unicode general categories L, M, N, P and S, plus U+0020. Every other
// separator, control, format, surrogate, private-use or unassigned code point is not.
// The one notion of printable for every message the daemon writes.
bool IsPrintable(char32_t r);

// A text in double quotes with escapes: \" \\ \a \b \f \n \r \t \v, \xNN for other control
// bytes, DEL and bytes that are not valid UTF-8, \uNNNN / \UNNNNNNNN for other non-printable
// characters; printable characters unchanged. This is the %q of the daemon's messages.
std::string Quote(std::string_view s);

// Appends the quoted form of s to out.
void AppendQuoted(std::string& out, std::string_view s);

}  // namespace plumeter::utils
