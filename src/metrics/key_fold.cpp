#include "metrics/key_fold.h"

#include <cstddef>

namespace plumeter::metrics {
namespace {

// Folds the code point at key[i] onto an ASCII lower-case character when simple case folding
// allows it, and advances i. Only two characters outside ASCII fold onto ASCII letters: U+017F
// LATIN SMALL LETTER LONG S onto 's' and U+212A KELVIN SIGN onto 'k'. Everything else returns 0,
// which matches no target character.
char foldToAscii(std::string_view key, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(key[i]);
  if (b0 < 0x80) {
    ++i;
    return (b0 >= 'A' && b0 <= 'Z') ? static_cast<char>(b0 - 'A' + 'a') : static_cast<char>(b0);
  }
  if (key.substr(i, 2) == "\xC5\xBF") {  // U+017F
    i += 2;
    return 's';
  }
  if (key.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A
    i += 3;
    return 'k';
  }
  ++i;
  return 0;
}

}  // namespace

bool keyMatchesFolded(std::string_view key, std::string_view target) {
  // Folding shrinks a character to one byte from at most three, never grows one.
  if (key.size() < target.size() || key.size() > 3 * target.size()) return false;
  std::size_t i = 0;
  for (char want : target) {
    if (i >= key.size() || foldToAscii(key, i) != want) return false;
  }
  return i == key.size();
}

bool keyMayFold(std::string_view key) {
  for (const char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || c >= 0x80) return true;
  }
  return false;
}

}  // namespace plumeter::metrics
