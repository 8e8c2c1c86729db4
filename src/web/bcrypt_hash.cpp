/*
 * Checks the form of a bcrypt hash by position and character class, without computing any hash.
 */
#include "web/bcrypt_hash.h"

#include <algorithm>
#include <cctype>

namespace plumeter::web {

bool IsBcryptHash(std::string_view hash) {
  // The length test guards the fixed indexes below: 4 characters of prefix, 2 of cost, a "$" and
  // 53 more make 60.
  if (hash.size() != 60 || hash.substr(0, 2) != "$2") return false;
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
  if (hash[3] != '$' || hash[6] != '$') return false;
  if (!std::isdigit(static_cast<unsigned char>(hash[4])) ||
      !std::isdigit(static_cast<unsigned char>(hash[5]))) {
    return false;
  }
  int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  if (cost < 4 || cost > 31) return false;
  return std::all_of(hash.begin() + 7, hash.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '/';
  });
}

}  // namespace plumeter::web
