#include "utils/quote.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include "utils/utf8.h"

namespace plumeter::utils {

// The categories are utf8proc's; Debian 12's utf8proc 2.8 carries Unicode 15.0
// (utf8proc_unicode_version() names the one a build runs with). Code points that version has
// not assigned are Cn, so they stay escaped until the library learns them.
bool IsPrintable(char32_t r) {
  if (r == U' ') return true;
  if (r > 0x10FFFF) return false;
  // utf8proc numbers the categories L, M, N, P and S from LU to SO, before Z and C.
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

void AppendQuoted(std::string& out, std::string_view s) {
  // The characters with an escape letter of their own, and their letters.
  constexpr std::string_view kNamed = "\"\\\a\b\f\n\r\t\v", kLetters = "\"\\abfnrtv";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    const size_t n = DecodeUTF8(s, i, r);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    if (const size_t named = r < 0x80 ? kNamed.find(static_cast<char>(r)) : kNamed.npos;
        named != kNamed.npos) {
      out += '\\';
      out += kLetters[named];
    } else if (IsPrintable(r)) {
      out.append(s.substr(i, n));
    } else if (r < 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
    }
    i += n;
  }
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

}  // namespace plumeter::utils
