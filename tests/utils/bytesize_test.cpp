/*
 * Checks ParseByteSize, which turns text such as "10MiB" into a count of bytes or an error. One
 * table pairs accepted texts with their values, the other pairs rejected texts with the exact
 * message.
 */
#include "utils/bytesize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace plumeter::utils {
namespace {

// Units ignore case, and an "i" makes them powers of 1024 instead of 1000. Commas are dropped
// wherever they stand, so "1,5" is 15 and not one and a half.
TEST(ParseByteSize, Sizes) {
  const struct {
    const char* text;
    std::uint64_t want;
  } cases[] = {
      {"10MB", 10'000'000},
      {"10 mb", 10'000'000},
      {"10m", 10'000'000},
      {"10MiB", 10'485'760},
      {"1.5k", 1500},
      {"1,024", 1024},
      {"1,5", 15},
      {"512", 512},
      {"512b", 512},
      {"512 B ", 512},
      {"0", 0},
      {"1.", 1},
      {".5kb", 500},
      {"1.9", 1},  // fractions of a byte are truncated
      {"1k", 1'000},
      {"1ki", 1'024},
      {"1KiB", 1'024},
      {"1g", 1'000'000'000},
      {"1gb", 1'000'000'000},
      {"1gi", 1ULL << 30},
      {"1GIB", 1ULL << 30},
      {"1t", 1'000'000'000'000},
      {"1tb", 1'000'000'000'000},
      {"1ti", 1ULL << 40},
      {"1tib", 1ULL << 40},
      {"1p", 1'000'000'000'000'000},
      {"1pb", 1'000'000'000'000'000},
      {"1pi", 1ULL << 50},
      {"1pib", 1ULL << 50},
      {"1e", 1'000'000'000'000'000'000},
      {"1eb", 1'000'000'000'000'000'000},
      {"1ei", 1ULL << 60},
      {"1eib", 1ULL << 60},
      {"15EiB", 15ULL << 60},
      {"18,446,744,073,709,549,568", 18'446'744'073'709'549'568ULL},  // largest double < 2^64
      {"10\u00a0MB\u3000", 10'000'000},  // Unicode white space around the unit
  };
  for (const auto& c : cases) {
    const auto got = ParseByteSize(c.text);
    // A text that fails to parse ends the test, since there is no value to compare; a wrong value
    // only marks its row. The error is read only when the assertion fails.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(got.value(), c.want) << c.text;
  }
}

// The number part ends at the first character that can't belong to it, so a leading blank or sign
// leaves it empty. Messages quote the number without its commas and the unit in lower case, but a
// size of 2^64 or more as it was typed: 16EiB is exactly 2^64, one step past the accepted 15EiB.
TEST(ParseByteSize, Errors) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"10 megabytes", "unhandled size name: megabytes"},
      {"10 Mega Bytes", "unhandled size name: mega bytes"},
      {"5ms", "unhandled size name: ms"},
      {"10MB!", "unhandled size name: mb!"},
      {"20EB", "too large: 20EB"},
      {"16EiB", "too large: 16EiB"},
      {"18446744073709551616", "too large: 18446744073709551616"},
      {"MB", "invalid size number \"\""},
      {"", "invalid size number \"\""},
      {" 10MB", "invalid size number \"\""},
      {"-1", "invalid size number \"\""},
      {"+1k", "invalid size number \"\""},
      {"1.2.3", "invalid size number \"1.2.3\""},
      {".", "invalid size number \".\""},
      {",", "invalid size number \"\""},
      // A digit of another script belongs to the number part and spoils it.
      {"5\u0663MB", "invalid size number \"5\u0663\""},
      {"\uff11\uff10MB", "invalid size number \"\uff11\uff10\""},
      // An overlong form of a blank, or a surrogate, is no white space: not trimmed away.
      {"10MB\xC0\xA0", "unhandled size name: mb\xC0\xA0"},
      {"10MB\xED\xA0\x80", "unhandled size name: mb\xED\xA0\x80"},
  };
  for (const auto& c : cases) {
    const auto got = ParseByteSize(c.text);
    ASSERT_FALSE(got.has_value()) << c.text << " gave " << got.value();
    EXPECT_EQ(got.error().message(), c.error) << c.text;
  }
  // Too many digits for a double at all.
  const auto huge = ParseByteSize(std::string(400, '9'));
  ASSERT_FALSE(huge.has_value());
  // Searching backwards from position 0 can match only at the start, so this fixes the message's
  // prefix and leaves the rest open.
  EXPECT_EQ(huge.error().message().rfind("size number out of range", 0), 0U);
}

}  // namespace
}  // namespace plumeter::utils
