#pragma once

#include <string>
#include <string_view>

namespace plumeter::utils {

// A text in double quotes with escapes: \" \\ \a \b \f \n \r \t \v, \xNN for other control
// bytes, DEL and bytes that are not valid UTF-8, \uNNNN / \UNNNNNNNN for other non-printable
// characters; printable characters unchanged. This is the %q of the daemon's messages.
std::string Quote(std::string_view s);

// Appends the quoted form of s to out.
void AppendQuoted(std::string& out, std::string_view s);

}  // namespace plumeter::utils
