/*
 * Declares the server's rate-limit and registry options and hands their values out through
 * getters. DeclareFlags gives the command-line app pointers to the variables below, which have
 * static storage, so the pointers stay valid. The variables have no lock.
 */
#include "server/flags.h"

#include "cli/app.h"

namespace plumeter::server {
namespace {
std::chrono::nanoseconds rateLimitInterval{0};
std::int64_t rateLimitSize = 0;
bool useRatelimit = false;
bool enableDefaultPromReg = false;
}  // namespace

void DeclareFlags() {
  auto& app = cli::App();
  app.Flag("rate_limit_interval", "rate limit interval").Default("1s").Duration(&rateLimitInterval);
  app.Flag("rate_limit_size", "rate limit size").Default("100").Int64(&rateLimitSize);
  // No default is declared for the two switches.
  app.Flag("use_ratelimit", "use rate limit").Bool(&useRatelimit);
  app.Flag("enable-default-prom-reg", "enable default prom reg").Bool(&enableDefaultPromReg);
}

std::chrono::nanoseconds RateLimitInterval() { return rateLimitInterval; }
std::int64_t RateLimitSize() { return rateLimitSize; }
bool UseRatelimit() { return useRatelimit; }
bool EnableDefaultPromReg() { return enableDefaultPromReg; }

}  // namespace plumeter::server
