// Basic authentication against bcrypt hashes (libxcrypt). A check that is not in the cache runs
// one bcrypt, also for an unknown user (against a fixed hash), so that timing does not tell
// which users exist; bcrypt runs one at a time, so a flood of wrong passwords takes one CPU.
// Threads: Check may be called from several threads at once; it blocks while bcrypt runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/auth_cache.h"

namespace plumeter::web {

class BasicAuth {
 public:
  // users: name and bcrypt hash, sorted by name. The cache may be shared by successive
  // configurations: its keys include the hash.
  BasicAuth(std::vector<std::pair<std::string, std::string>> users,
            std::shared_ptr<AuthCache> cache);

  bool Required() const { return !users_.empty(); }

  // authorization: the value of the Authorization header ("Basic dXNlcjpwYXNz"), empty when
  // the request had none. True when it names a user whose hash the password matches.
  bool Check(std::string_view authorization) const;

  // True when Check would accept without running bcrypt (a remembered success): the caller
  // may then skip moving the check off its thread.
  bool Cached(std::string_view authorization) const;

  // How many bcrypt computations ran; the cache's effect is visible here.
  std::uint64_t BcryptRuns() const { return bcrypt_runs_.load(std::memory_order_relaxed); }

 private:
  bool Bcrypt(const std::string& password, const std::string& hash) const;
  // The user's stored hash; null for an unknown user.
  const std::string* HashOf(const std::string& user) const;

  std::vector<std::pair<std::string, std::string>> users_;
  std::shared_ptr<AuthCache> cache_;
  mutable std::mutex bcrypt_mu_;
  mutable std::atomic<std::uint64_t> bcrypt_runs_{0};
};

}  // namespace plumeter::web
