// A bounded set of credentials that passed a bcrypt check, so that a scrape every few seconds
// costs no bcrypt. Entries are salted SHA-256 digests of user, stored hash and password: the
// password itself is never kept, and a changed hash or a removed user no longer matches.
// Threads: every member may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string_view>

namespace plumeter::web {

class AuthCache {
 public:
  using Key = std::array<unsigned char, 32>;

  explicit AuthCache(std::size_t capacity = 256);

  Key MakeKey(std::string_view user, std::string_view hash, std::string_view password) const;
  bool Contains(const Key& key) const;
  // The oldest entry makes room when the cache is full.
  void Insert(const Key& key);

 private:
  std::size_t capacity_;
  std::array<unsigned char, 32> salt_{};
  mutable std::mutex mu_;
  std::set<Key> keys_;
  std::deque<Key> order_;
};

}  // namespace plumeter::web
