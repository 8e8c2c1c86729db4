/*
 * Builds the middleware that asks one shared limiter about each request and answers a refusal with
 * 429.
 */
#include "server/ratelimit_middleware.h"

#include "logger/logger.h"
#include "server/flags.h"
#include "utils/duration.h"

namespace plumeter::server {

HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter) {
  logger::Infof("ratelimit middleware init");
  logger::Debugf("ratelimit middleware init rateLimitInterval: {}, rateLimitSize: {}\n",
                 utils::FormatDuration(RateLimitInterval()), RateLimitSize());
  return [limiter = std::move(limiter)](Request& r) {
    if (auto status = limiter->Get(); !status) {
      // Set before Fail, which copies its text into the body; it also stops the chain.
      r.Error = std::move(status).error();
      r.Fail(429);
    }
  };
}

}  // namespace plumeter::server
