// The shape of a bcrypt hash as htpasswd -B and the format's other tools write it.
#pragma once

#include <string_view>

namespace plumeter::web {

// "$2a$", "$2b$" or "$2y$", a two-digit cost from 4 to 31, "$", and 53 characters of bcrypt's
// base-64 alphabet (22 of salt, 31 of digest).
bool IsBcryptHash(std::string_view hash);

}  // namespace plumeter::web
