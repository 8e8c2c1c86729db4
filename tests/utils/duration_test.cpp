/*
 * Checks the conversion between duration text and nanoseconds in both directions, mostly with
 * tables of input and expected result. Parsing is tested for the accepted notation, for the exact
 * message of each refusal, and at both ends of the signed 64-bit range. Formatting is tested for
 * its choice of units, and a round trip ties the two together.
 */
#include "utils/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace plumeter::utils {
namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

// Digits on one side of the point are enough, so "1.s" and ".5s" both parse. Microseconds may be
// written with u, the micro sign U+00B5 or the Greek mu U+03BC. The longest row is the largest
// value in mixed units: 2562047 h, 47 min and 16 s make 9223372036 s, and the fraction supplies
// the last nine digits.
TEST(ParseDuration, AcceptsTheNotation) {
  const struct {
    const char* text;
    nanoseconds want;
  } cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"0s", 0ns},
      {"1s", 1s},
      {"1.5s", 1500ms},
      {"1.5h", 90min},
      {"2h45m", 2h + 45min},
      {"-1.5m", -90s},
      {"+3ms", 3ms},
      {"1us", 1us},
      {"1\u00b5s", 1us},
      {"1\u03bcs", 1us},
      {"1.s", 1s},
      {".5s", 500ms},
      {"1h1m1s1ms1us1ns", 1h + 1min + 1s + 1ms + 1us + 1ns},
      {"0.000000001s", 1ns},
      {"0.0000000009s", 0ns},  // below a nanosecond truncates
      {"9223372036854775807ns", nanoseconds(std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808ns", nanoseconds(std::numeric_limits<std::int64_t>::min())},
      {"2562047h47m16.854775807s", nanoseconds(std::numeric_limits<std::int64_t>::max())},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(got.value(), c.want) << c.text;
  }
}

// Only a single zero may go without a unit: "0" parses but "00" does not. The range is lopsided,
// so 9223372036854775808ns is refused although its negative is accepted. 5124095576030431 h is
// 18446744073709551600 s, 16 short of 2^64, so adding it twice would wrap a 64-bit count of
// seconds.
TEST(ParseDuration, RejectsWithAMessageQuotingTheText) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "invalid duration \"\""},
      {"-", "invalid duration \"-\""},
      {"10", "missing unit in duration \"10\""},
      {"1s2", "missing unit in duration \"1s2\""},
      {"1x", "unknown unit \"x\" in duration \"1x\""},
      {"1S", "unknown unit \"S\" in duration \"1S\""},
      {"s", "invalid duration \"s\""},
      {".s", "invalid duration \".s\""},
      {"1s ", "unknown unit \"s \" in duration \"1s \""},
      {" 1s", "invalid duration \" 1s\""},
      {"--1s", "invalid duration \"--1s\""},
      {"00", "missing unit in duration \"00\""},
      {"9223372036854775808ns", "duration out of range \"9223372036854775808ns\""},
      {"2562048h", "duration out of range \"2562048h\""},
      {"2562047h47m16.854775808s", "duration out of range \"2562047h47m16.854775808s\""},
      {"5124095576030431h5124095576030431h",
       "duration out of range \"5124095576030431h5124095576030431h\""},
      {"-9223372036854775809ns", "duration out of range \"-9223372036854775809ns\""},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// The digits alone exceed 64 bits before a unit is applied, and this must still be reported as a
// range error, not as bad syntax.
TEST(ParseDuration, HugeIntegerPartIsOutOfRange) {
  auto got = ParseDuration("100000000000000000000000000000s");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "duration out of range \"100000000000000000000000000000s\"");
}

// Below a second one unit carries a decimal fraction, as in 1100us giving "1.1ms". From a minute
// up, the smaller units stay even when zero, so 1h gives "1h0m0s". The last row has a magnitude of
// 2^63, which a signed 64-bit integer cannot hold, so it cannot be formatted by simply negating
// it.
TEST(FormatDuration, UsesTheUsualNotation) {
  const struct {
    nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {3ns, "3ns"},
      {1us, "1\u00b5s"},
      {1500ns, "1.5\u00b5s"},
      {500ms, "500ms"},
      {1100us, "1.1ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {60s, "1m0s"},
      {61s, "1m1s"},
      {1h, "1h0m0s"},
      {2h + 45min, "2h45m0s"},
      {1h + 1ns, "1h0m0.000000001s"},
      {-1500ms, "-1.5s"},
      {-3ns, "-3ns"},
      {nanoseconds(std::numeric_limits<std::int64_t>::max()), "2562047h47m16.854775807s"},
      {nanoseconds(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

TEST(FormatDuration, RoundTripsThroughParse) {
  // Every element is wrapped in nanoseconds because the braced list needs a single type. 1500ns
  // comes out with the micro sign, which the parser must take back, and 26h stays in hours because
  // there is no day unit.
  for (nanoseconds d : {nanoseconds(1ns), nanoseconds(999ns), nanoseconds(1500ns),
                        nanoseconds(250ms), nanoseconds(90s), nanoseconds(26h + 3s + 7ms)}) {
    auto back = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(back.has_value()) << FormatDuration(d);
    EXPECT_EQ(back.value(), d);
  }
}

}  // namespace
}  // namespace plumeter::utils
