// The style sheet the landing page uses when the caller brings none.
// Thread safety: a constant; read it from anywhere.
#pragma once

#include <string_view>

namespace plumeter::server {

extern const std::string_view kDefaultLandingPageCSS;

}  // namespace plumeter::server
