/*
 * Checks HTTP basic authentication against bcrypt hashes, and the cache that spares repeated
 * hashing. Header builds the Authorization value a client would send, and the tests pass it to
 * Check. BcryptRuns then shows whether an answer came from the cache or from a fresh hash. Several
 * BasicAuth objects share one AuthCache to show what survives a change of configuration.
 */
#include "web/basic_auth.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace plumeter::web {
namespace {

// htpasswd -nbBC 4: alice/secret, bob/hunter2.
constexpr const char* kAlice = "$2y$04$k8fHT7/QEDC0oc1fqXcSxuN6fpMdVJzIP9EluXDuE8uzx8ND2ZcFa";
constexpr const char* kBob = "$2y$04$B8BjFG8SlUHvuN7UFkKTbeG/rwo3U1o4OgL.VlxhsIUPU3ZGlYgse";

// "Basic " and the base64 of user:password.
std::string Header(const std::string& user_pass) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "Basic ";
  std::size_t i = 0;
  // Three bytes form 24 bits, cut from the top into four 6-bit indexes: "ali" is 0x616C69, giving
  // 24, 22, 49, 41 and so "YWxp". Comparing i + 2 with the size, not i with size() - 2, avoids
  // unsigned wraparound on short input.
  for (; i + 2 < user_pass.size(); i += 3) {
    // The casts stop a byte of 0x80 or more from being sign-extended over the neighbouring bits
    // where char is signed.
    unsigned v = (unsigned char)user_pass[i] << 16 | (unsigned char)user_pass[i + 1] << 8 |
                 (unsigned char)user_pass[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One byte left gives two characters and "==", two bytes give three and "=". "bob:hunter2" has
  // 11 bytes, so it ends in one "=".
  if (i < user_pass.size()) {
    unsigned v = (unsigned char)user_pass[i] << 16;
    if (i + 1 < user_pass.size()) v |= (unsigned char)user_pass[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < user_pass.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

BasicAuth Users(std::shared_ptr<AuthCache> cache = nullptr) {
  return BasicAuth({{"alice", kAlice}, {"bob", kBob}}, std::move(cache));
}

TEST(BasicAuth, AcceptsOnlyTheRightPasswordOfAKnownUser) {
  auto auth = Users();
  EXPECT_TRUE(auth.Required());
  EXPECT_TRUE(auth.Check(Header("alice:secret")));
  EXPECT_TRUE(auth.Check(Header("bob:hunter2")));
  // The scheme name is matched in any case, and extra spaces around the credentials are ignored;
  // substr(6) drops the "Basic " that Header put in front.
  EXPECT_TRUE(auth.Check("basic  " + Header("bob:hunter2").substr(6) + " "));
  struct Case {
    std::string header;
    std::string why;
  };
  // In the last row the length 14 keeps the NUL and the x. Cut at the NUL, the text would hold the
  // right password, so this catches a comparison that stops there.
  const Case refused[] = {
      {"", "no header"},
      {Header("alice:Secret"), "wrong password"},
      {Header("alice:hunter2"), "another user's password"},
      {Header("carol:secret"), "unknown user"},
      {Header("alice"), "no colon"},
      {Header("alice:secret").substr(0, 10), "truncated base64"},
      {"Bearer " + Header("alice:secret").substr(6), "other scheme"},
      {"Basic !!!!", "not base64"},
      {Header(std::string("alice:secret\0x", 14)), "NUL inside the password"},
  };
  for (const auto& c : refused) EXPECT_FALSE(auth.Check(c.header)) << c.why;
  EXPECT_FALSE(BasicAuth({}, nullptr).Required());
}

TEST(BasicAuth, CachesSuccessesOnlyAndUnknownUsersCostOneBcrypt) {
  auto cache = std::make_shared<AuthCache>();
  auto auth = Users(cache);
  EXPECT_FALSE(auth.Cached(Header("alice:secret")));
  ASSERT_TRUE(auth.Check(Header("alice:secret")));
  ASSERT_EQ(auth.BcryptRuns(), 1u);
  EXPECT_TRUE(auth.Cached(Header("alice:secret")));
  EXPECT_FALSE(auth.Cached(Header("alice:secre")));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(auth.Check(Header("alice:secret")));
  EXPECT_EQ(auth.BcryptRuns(), 1u);
  // Failures are not cached: each wrong try pays, so guessing stays slow.
  EXPECT_FALSE(auth.Check(Header("alice:wrong")));
  EXPECT_FALSE(auth.Check(Header("alice:wrong")));
  EXPECT_EQ(auth.BcryptRuns(), 3u);
  // An unknown name costs a bcrypt run too, taking the count from 3 to 4, so a quick refusal does
  // not reveal which users exist.
  EXPECT_FALSE(auth.Check(Header("mallory:secret")));
  EXPECT_EQ(auth.BcryptRuns(), 4u);

  // The next configuration shares the cache; a changed hash for alice misses it.
  BasicAuth same({{"alice", kAlice}}, cache);
  EXPECT_TRUE(same.Check(Header("alice:secret")));
  EXPECT_EQ(same.BcryptRuns(), 0u);
  // Alice now has bob's hash, so his password is the one that works for her. Her cached success
  // belongs to the old hash and does not match, hence two runs: one refusal and one acceptance.
  BasicAuth changed({{"alice", kBob}}, cache);
  EXPECT_FALSE(changed.Check(Header("alice:secret")));
  EXPECT_TRUE(changed.Check(Header("alice:hunter2")));
  EXPECT_EQ(changed.BcryptRuns(), 2u);
  // A user removed from the file is refused although its success is still cached.
  BasicAuth removed({{"bob", kBob}}, cache);
  EXPECT_FALSE(removed.Check(Header("alice:secret")));
}

TEST(AuthCache, KeepsAtMostItsCapacityOldestOut) {
  AuthCache cache(2);
  auto a = cache.MakeKey("a", "h", "p"), b = cache.MakeKey("b", "h", "p"),
       c = cache.MakeKey("c", "h", "p");
  // Simply joined, both user and hash pairs would read "abc", so the key has to keep the boundary
  // between its fields.
  EXPECT_NE(cache.MakeKey("ab", "c", "p"), cache.MakeKey("a", "bc", "p"));
  EXPECT_NE(AuthCache().MakeKey("a", "h", "p"), a) << "keys are salted per cache";
  cache.Insert(a);
  cache.Insert(b);
  cache.Insert(a);  // already there: no second slot
  // Age counts from the first insertion: adding a again did not renew it, so a is still the oldest
  // and makes room for c.
  cache.Insert(c);
  EXPECT_FALSE(cache.Contains(a));
  EXPECT_TRUE(cache.Contains(b));
  EXPECT_TRUE(cache.Contains(c));
}

}  // namespace
}  // namespace plumeter::web
