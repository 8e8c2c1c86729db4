/*
 * Decides whether an Authorization header value names a known user with the right password. The
 * value is split and base64-decoded, the user's stored hash is found by binary search, and a key
 * made of user, hash and password is looked up in the shared cache; bcrypt runs only in Check,
 * when that lookup does not settle the matter. Cached follows the same path but stops at the
 * cache, so both must build the key from the same three values.
 */
#include "web/basic_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "utils/ascii.h"

namespace plumeter::web {

namespace {

// The bcrypt (cost 10) of a password nobody has: what an unknown user's password is checked
// against.
constexpr std::string_view kUnknownUserHash =
    "$2b$10$icH29H6mlU2bapXEbeBqQOA1W48QFjln7FjHRlmzQo2f/D9uQW4IO";

std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the bytes that the padding stands for.
  std::size_t pad = 0;
  while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  // Three bytes come out for four characters, padding included: "YTo=" gives n = 3 and pad = 1,
  // which leaves the two bytes "a:".
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

struct Credentials {
  std::string user;
  std::string password;
};

// Splits "Basic <base64 of user:password>"; nullopt for any other form.
std::optional<Credentials> ParseBasicAuthorization(std::string_view authorization) {
  constexpr std::string_view kScheme = "basic ";
  if (!utils::StartsWithFold(authorization, kScheme)) return std::nullopt;
  authorization.remove_prefix(kScheme.size());
  while (!authorization.empty() && authorization.front() == ' ') authorization.remove_prefix(1);
  while (!authorization.empty() && authorization.back() == ' ') authorization.remove_suffix(1);
  auto decoded = DecodeBase64(authorization);
  if (!decoded) return std::nullopt;
  // The first colon splits, so a password may contain colons and a user name may not: "a:b:c" is
  // user "a" with password "b:c".
  auto colon = decoded->find(':');
  if (colon == std::string::npos) {
    OPENSSL_cleanse(decoded->data(), decoded->size());
    return std::nullopt;
  }
  Credentials c{decoded->substr(0, colon), decoded->substr(colon + 1)};
  OPENSSL_cleanse(decoded->data(), decoded->size());
  return c;
}

}  // namespace

BasicAuth::BasicAuth(std::vector<std::pair<std::string, std::string>> users,
                     std::shared_ptr<AuthCache> cache)
    : users_(std::move(users)), cache_(std::move(cache)) {
  if (!cache_) cache_ = std::make_shared<AuthCache>();
}

bool BasicAuth::Bcrypt(const std::string& password, const std::string& hash) const {
  std::lock_guard lock(bcrypt_mu_);
  bcrypt_runs_.fetch_add(1, std::memory_order_relaxed);
  // About 32 KiB: kept off the coroutine frames and thread stacks.
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof(crypt_data));
  // out points into data, so the comparison must come before the cleanse. The length is tested
  // first because CRYPTO_memcmp reads hash.size() bytes from both sides.
  bool match = out != nullptr && std::strlen(out) == hash.size() &&
               CRYPTO_memcmp(out, hash.data(), hash.size()) == 0;
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return match;
}

// The result points into users_, so it must not outlive this object. The binary search relies on
// the order by name that the constructor expects.
const std::string* BasicAuth::HashOf(const std::string& user) const {
  auto it =
      std::lower_bound(users_.begin(), users_.end(), user,
                       [](const auto& entry, const std::string& u) { return entry.first < u; });
  return it != users_.end() && it->first == user ? &it->second : nullptr;
}

bool BasicAuth::Cached(std::string_view authorization) const {
  auto creds = ParseBasicAuthorization(authorization);
  if (!creds) return false;
  const std::string* hash = HashOf(creds->user);
  bool hit = hash != nullptr && creds->password.find('\0') == std::string::npos &&
             cache_->Contains(cache_->MakeKey(creds->user, *hash, creds->password));
  OPENSSL_cleanse(creds->password.data(), creds->password.size());
  return hit;
}

bool BasicAuth::Check(std::string_view authorization) const {
  auto creds = ParseBasicAuthorization(authorization);
  if (!creds) return false;
  const std::string* stored = HashOf(creds->user);
  bool known = stored != nullptr;
  const std::string hash(known ? std::string_view(*stored) : kUnknownUserHash);
  // crypt reads a C string: a NUL inside would cut the password short.
  bool usable = creds->password.find('\0') == std::string::npos;
  auto key = cache_->MakeKey(creds->user, hash, creds->password);
  bool ok = false;
  if (known && usable && cache_->Contains(key)) {
    ok = true;
  } else {
    // Bcrypt stands first so that && cannot skip it for an unknown user or for a password with a
    // NUL, which is replaced by the empty text. known and usable then still force a refusal, so
    // only a real match reaches Insert.
    ok = Bcrypt(usable ? creds->password : std::string(), hash) && known && usable;
    if (ok) cache_->Insert(key);
  }
  OPENSSL_cleanse(creds->password.data(), creds->password.size());
  return ok;
}

}  // namespace plumeter::web
