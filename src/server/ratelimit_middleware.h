#pragma once

#include <memory>

#include "ratelimit/ratelimit.h"
#include "server/request.h"

namespace plumeter::server {

// The middleware that throttles the metrics path: 429 "rate limited" when no token is left.
HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter);

}  // namespace plumeter::server
