/*
 * Pins down how YAML scalars become typed values. Bare text goes through ResolvePlain, whose
 * result is checked for type, value and tag; a Node goes through Resolve, where style and explicit
 * tag also have a say. Most checks loop over a table of inputs and stream the input into the
 * failure message, since the line number alone would not tell which entry broke. The tests share
 * no state and can run in any order.
 */
#include "yaml/scalar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace plumeter::yaml {
namespace {

TEST(ResolvePlain, NullAndBooleanWords) {
  for (const char* word : {"", "~", "null", "Null", "NULL"}) {
    EXPECT_EQ(ResolvePlain(word).type, ScalarType::kNull) << word;
  }
  for (const char* word :
       {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}) {
    const auto t = ResolvePlain(word);
    EXPECT_EQ(t.type, ScalarType::kBool) << word;
    EXPECT_TRUE(t.boolean) << word;
  }
  for (const char* word :
       {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}) {
    const auto t = ResolvePlain(word);
    EXPECT_EQ(t.type, ScalarType::kBool) << word;
    EXPECT_FALSE(t.boolean) << word;
  }
  // Near misses are text.
  for (const char* word : {"nULL", "yES", "tRUE", "oN", "NUll", "Off ", "nil", "None"}) {
    // Words match in listed spellings only, so mixed case such as "yES" stays text, and the
    // trailing space in "Off " is not trimmed away.
    EXPECT_EQ(ResolvePlain(word).type, ScalarType::kStr) << word;
  }
}

TEST(ResolvePlain, Integers) {
  // The magnitude of kMin is one more than kMax, so a parser that reads the digits as a signed
  // value and negates afterwards would fail on it.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    const char* text;
    std::int64_t want;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"9100", 9100},
      {"+12", 12},
      {"-12", -12},
      {"1_000_000", 1000000},
      {"0x1F", 31},
      {"0xff", 255},
      {"-0x10", -16},
      {"0o17", 15},
      {"017", 15},
      {"0_17", 15},
      {"0b101", 5},
      {"-0b1", -1},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"0x7FFFFFFFFFFFFFFF", kMax},
  };
  // A leading zero means octal, with or without the "o": 017 is 1*8 + 7 = 15. An underscore after
  // that zero does not change the base, so 0_17 is 15 too.
  for (const auto& c : cases) {
    const auto t = ResolvePlain(c.text);
    ASSERT_EQ(t.type, ScalarType::kInt) << c.text;
    // Must be an ASSERT, because dereferencing an empty optional below is undefined behaviour.
    ASSERT_TRUE(t.integer.has_value()) << c.text;
    EXPECT_EQ(*t.integer, c.want) << c.text;
    EXPECT_EQ(t.tag, "!!int");
  }
  // Written as integers, but beyond 64 bits: still integers, without a value.
  for (const char* text : {"9223372036854775808", "-9223372036854775809", "0x10000000000000000"}) {
    // Overflow turns the value neither into a float nor into text, so code that sees kInt must
    // still check that integer is set before reading it.
    const auto t = ResolvePlain(text);
    EXPECT_EQ(t.type, ScalarType::kInt) << text;
    EXPECT_FALSE(t.integer.has_value()) << text;
  }
}

TEST(ResolvePlain, Floats) {
  const struct {
    const char* text;
    double want;
  } cases[] = {
      {"1.5", 1.5},     {"-1.5", -1.5},      {"+.5", 0.5}, {"1.", 1.0},         {"1e3", 1000.0},
      {"1.5E-1", 0.15}, {"1_000.5", 1000.5}, {"0.0", 0.0}, {"1e999", INFINITY},
  };
  for (const auto& c : cases) {
    const auto t = ResolvePlain(c.text);
    ASSERT_EQ(t.type, ScalarType::kFloat) << c.text;
    // Compares within a few units in the last place, which suits decimal fractions like 0.15. The
    // overflowing 1e999 has to give infinity, not text.
    EXPECT_DOUBLE_EQ(t.real, c.want) << c.text;
    EXPECT_EQ(t.tag, "!!float");
  }
  for (const char* text : {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"}) {
    const auto t = ResolvePlain(text);
    ASSERT_EQ(t.type, ScalarType::kFloat) << text;
    EXPECT_EQ(t.real, std::numeric_limits<double>::infinity()) << text;
  }
  for (const char* text : {"-.inf", "-.Inf", "-.INF"}) {
    EXPECT_EQ(ResolvePlain(text).real, -std::numeric_limits<double>::infinity()) << text;
  }
  for (const char* text : {".nan", ".NaN", ".NAN"}) {
    const auto t = ResolvePlain(text);
    ASSERT_EQ(t.type, ScalarType::kFloat) << text;
    // NaN compares unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(t.real)) << text;
  }
}

TEST(ResolvePlain, EverythingElseIsText) {
  // "08" is text because 8 is no octal digit, and "1:20" is not read as base 60. A sign is
  // accepted before .inf but not before .nan.
  for (const char* text :
       {"abc", "08",   "0x",      "0b2",       "0o8", "1e",        "1.2.3", ".",
        "-",   "+",    "_1",      "1_000a",    "inf", ".inFinity", "-.nan", "10MB",
        "2h",  "1:20", "0.0.0.0", "127.0.0.1", " 1",  "1 "}) {
    const auto t = ResolvePlain(text);
    EXPECT_EQ(t.type, ScalarType::kStr) << text;
    EXPECT_EQ(t.tag, "!!str") << text;
  }
}

Node Scalar(std::string value, ScalarStyle style, std::string tag = "") {
  Node n;
  n.value = std::move(value);
  n.style = style;
  n.tag = std::move(tag);
  // The fixed line number resurfaces in the error message checked at the end of the next test.
  n.line = 3;
  return n;
}

TEST(Resolve, StyleAndExplicitTags) {
  EXPECT_EQ(Resolve(Scalar("9100", ScalarStyle::kQuoted)).value().type, ScalarType::kStr);
  EXPECT_EQ(Resolve(Scalar("true", ScalarStyle::kBlock)).value().type, ScalarType::kStr);
  EXPECT_EQ(Resolve(Scalar("9100", ScalarStyle::kPlain)).value().type, ScalarType::kInt);
  EXPECT_EQ(Resolve(Scalar("9100", ScalarStyle::kPlain, "tag:yaml.org,2002:str")).value().type,
            ScalarType::kStr);
  // A lone "!" forces text, although the plain style would give an integer.
  EXPECT_EQ(Resolve(Scalar("9100", ScalarStyle::kPlain, "!")).value().type, ScalarType::kStr);
  // An explicit tag outranks quoting, which alone would make this text.
  EXPECT_EQ(Resolve(Scalar("12", ScalarStyle::kQuoted, "tag:yaml.org,2002:int")).value().integer,
            12);
  const auto as_float = Resolve(Scalar("12", ScalarStyle::kPlain, "tag:yaml.org,2002:float"));
  ASSERT_EQ(as_float.value().type, ScalarType::kFloat);
  EXPECT_EQ(as_float.value().real, 12.0);

  const auto custom = Resolve(Scalar("x", ScalarStyle::kPlain, "!custom")).value();
  // An unknown tag leaves the value as text and is kept unchanged in the result.
  EXPECT_EQ(custom.type, ScalarType::kStr);
  EXPECT_EQ(custom.tag, "!custom");

  const auto wrong = Resolve(Scalar("abc", ScalarStyle::kPlain, "tag:yaml.org,2002:int"));
  ASSERT_FALSE(wrong.has_value());
  // A value that does not fit its tag is an error, not a fallback to text. The message shows the
  // tag in its short "!!int" form, though the node carries the long one.
  EXPECT_EQ(wrong.error().message(), "yaml: line 3: cannot decode !!str `abc` as a !!int");
}

}  // namespace
}  // namespace plumeter::yaml
