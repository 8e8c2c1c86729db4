#include "utils/ascii.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace plumeter::utils {
namespace {

TEST(EqualsFold, ComparesAsciiWithoutCase) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", true},
      {"gzip", "GZIP", true},
      {"", "", true},
      {"gzip", "gzi", false},
      {"gzip", "gzip ", false},
      {"q", "Q", true},
      {"[", "{", false},                // 0x5B and 0x7B differ by 32 but are not letters
      {"\xC3\x89", "\xC3\xA9", false},  // no folding beyond ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualsFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
  EXPECT_TRUE(StartsWithFold("Text/Plain; q=1", "text/plain"));
  EXPECT_FALSE(StartsWithFold("text", "text/plain"));
}

TEST(EqualsFold, ReadsNothingBeyondItsArguments) {
  // Exactly sized heap copies, so that the address sanitizer sees a read past either end;
  // the last characters differ only in case.
  const auto a = std::make_unique<char[]>(4);
  const auto b = std::make_unique<char[]>(4);
  std::copy_n("gziP", 4, a.get());
  std::copy_n("gzip", 4, b.get());
  EXPECT_TRUE(EqualsFold({a.get(), 4}, {b.get(), 4}));
}

}  // namespace
}  // namespace plumeter::utils
