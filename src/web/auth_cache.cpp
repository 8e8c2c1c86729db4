/*
 * Remembers a bounded number of credential combinations as salted SHA-256 digests. A caller makes
 * a key, then looks it up or inserts it; a mutex guards the set used for lookup and the queue that
 * records insertion order.
 */
#include "web/auth_cache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>

namespace plumeter::web {

namespace {

void AppendField(std::string& buf, std::string_view field) {
  // Length-prefixed so that ("ab", "c") and ("a", "bc") differ.
  auto n = static_cast<std::uint32_t>(field.size());
  for (int i = 0; i < 4; ++i) buf.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  buf.append(field);
}

}  // namespace

AuthCache::AuthCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
  // Without randomness the digests are still unreadable; the salt only makes them unguessable.
  (void)RAND_bytes(salt_.data(), static_cast<int>(salt_.size()));
}

AuthCache::Key AuthCache::MakeKey(std::string_view user, std::string_view hash,
                                  std::string_view password) const {
  std::string buf(reinterpret_cast<const char*>(salt_.data()), salt_.size());
  AppendField(buf, user);
  // A changed hash gives a different key, so entries made with the old one stop matching.
  AppendField(buf, hash);
  AppendField(buf, password);
  Key key{};
  unsigned int len = 0;
  EVP_Digest(buf.data(), buf.size(), key.data(), &len, EVP_sha256(), nullptr);
  // The buffer held the plain password; this wipe is not optimized away as a plain memset could
  // be.
  OPENSSL_cleanse(buf.data(), buf.size());
  return key;
}

bool AuthCache::Contains(const Key& key) const {
  std::lock_guard lock(mu_);
  return keys_.count(key) != 0;
}

void AuthCache::Insert(const Key& key) {
  std::lock_guard lock(mu_);
  // A repeated key keeps its place, so set and queue hold the same keys.
  if (!keys_.insert(key).second) return;
  order_.push_back(key);
  // Evicts by insertion age, not last use: with capacity 2, inserting a third key drops the first.
  if (order_.size() > capacity_) {
    keys_.erase(order_.front());
    order_.pop_front();
  }
}

}  // namespace plumeter::web
