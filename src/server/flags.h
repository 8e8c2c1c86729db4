/*
 * Declares the server's command-line options and gives read access to their values; DeclareFlags
 * has to run before the command line is parsed.
 */
#pragma once

#include <chrono>
#include <cstdint>

namespace plumeter::server {

void DeclareFlags();

std::chrono::nanoseconds RateLimitInterval();  // --rate_limit_interval
std::int64_t RateLimitSize();                  // --rate_limit_size
bool UseRatelimit();                           // --use_ratelimit
bool EnableDefaultPromReg();                   // --enable-default-prom-reg

}  // namespace plumeter::server
