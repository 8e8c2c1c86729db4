/*
 * Checks the generic YAML decoder against a small record, Outer with Inner nested in it.
 * DecodeText starts from the preset kStart and returns both the record and the error text, so a
 * test can see what was written, what was kept and what was reported. Two kinds of failure are
 * told apart: a fatal error leaves the record as it was, while mismatched values are gathered line
 * by line and the other fields still apply. The last two tests call Decode directly to inspect the
 * DecodeReport it fills.
 */
#include "yaml/decode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "yaml/record.h"

namespace plumeter::yaml {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A record with one field of every kind, nested once, so that the generic decoder is tested
// apart from the daemon's own records.
struct Inner {
  std::string Text;
  std::int64_t Number = 0;
  bool operator==(const Inner&) const = default;
};

struct Outer {
  Inner In;
  std::string Name;
  std::int64_t Count = 0;
  std::chrono::nanoseconds Wait{};
  bool Flag = false;
  bool operator==(const Outer&) const = default;
};

// Built on first use and then shared. OuterRecord calls this while building its own record, so the
// inner one is ready whatever the order of the tests. The name "test.Inner" is what mismatch
// messages print as the target type.
const Record<Inner>& InnerRecord() {
  static const Record<Inner> r("test.Inner",
                               {Field<&Inner::Text>("text"), Field<&Inner::Number>("number")});
  return r;
}

const Record<Outer>& OuterRecord() {
  static const Record<Outer> r("test.Outer", {
                                                 Field<&Outer::In>("in", InnerRecord()),
                                                 Field<&Outer::Name>("name"),
                                                 Field<&Outer::Count>("count"),
                                                 Field<&Outer::Wait>("wait"),
                                                 Field<&Outer::Flag>("flag"),
                                             });
  return r;
}

// No value here equals its type's default, so a field that was kept can be told from one that was
// reset to zero.
const Outer kStart{{"t", 1}, "n", 2, 3s, true};

struct Decoded {
  Outer out;
  std::string error;  // empty: no error
};

// The record is returned even when there is an error, because after mismatches it holds the fields
// that did apply. An empty error means success.
Decoded DecodeText(const std::string& text, NoDocument mode = NoDocument::kIgnore) {
  Decoded d{kStart, ""};
  if (auto status = Decode(text, OuterRecord(), d.out, mode); !status)
    d.error = status.error().message();
  return d;
}

TEST(Decode, MergeKeysFollowYaml11) {
  const auto d = DecodeText(
      "base: &base {name: base, count: 10, wait: 1s}\n"
      "other: &other {name: other, flag: no, count: 20}\n"
      "name: own\n"            // own keys win even when written before the merge
      "<<: [*base, *other]\n"  // the earlier merged mapping wins over the later one
      "in:\n"
      "  <<: {text: merged, number: 5}\n"
      "  number: 6\n");
  EXPECT_EQ(d.error, "");
  // Traced by field: name is the record's own; count 10 and wait 1s come from base, which precedes
  // other; flag is missing in base, so other supplies it, with the YAML 1.1 word no read as false.
  // Inside in, text is merged and the own number 6 beats 5. The keys base and other match no field
  // and raise no error.
  EXPECT_EQ(d.out, (Outer{{"merged", 6}, "own", 10, 1s, false}));
}

TEST(Decode, MergedMappingsMayMergeThemselves) {
  const auto d = DecodeText(
      "a: &a {count: 1, name: a}\n"
      "b: &b {<<: *a, count: 2}\n"
      "<<: *b\n");
  EXPECT_EQ(d.error, "");
  // The own count of b beats the 1 it merges from a, while name reaches the record through two
  // merges.
  EXPECT_EQ(d.out.Count, 2);
  EXPECT_EQ(d.out.Name, "a");
}

TEST(Decode, AliasesReuseNodes) {
  const auto d = DecodeText("x: &v 42\ncount: *v\nname: *v\nin: &i {text: q}\n");
  EXPECT_EQ(d.error, "");
  // One aliased scalar serves two field types: 42 is a number for count and the text "42" for
  // name.
  EXPECT_EQ(d.out.Count, 42);
  EXPECT_EQ(d.out.Name, "42");
  EXPECT_EQ(d.out.In.Text, "q");
}

TEST(Decode, FatalErrorsChangeNothing) {
  // Each text starts with "name: x", so a decoder that wrote fields before finding the error would
  // leave "x" where kStart has "n". The explicit !!int tag makes a bad number fatal, whereas an
  // untagged one would be an ordinary mismatch.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"name: x\ncount: [1, 2\n", "yaml: line 3: did not find expected ',' or ']'"},
      {"name: x\n  count: 1\n", "yaml: line 2: mapping values are not allowed in this context"},
      {"name: x\n\tcount: 1\n", "yaml: line 2: found a tab character that violates indentation"},
      {"name: x\ncount: *nowhere\n", "yaml: line 2: unknown anchor 'nowhere' referenced"},
      // An alias inside its own anchored node would make a cycle: the anchor is not yet known.
      {"name: x\nin: &a {text: *a}\n", "yaml: line 2: unknown anchor 'a' referenced"},
      {"name: x\n<<: 1\n", "yaml: line 2: map merge requires map or sequence of maps as the value"},
      {"name: x\n<<: [{count: 1}, 2]\n",
       "yaml: line 2: map merge requires map or sequence of maps as the value"},
      {"name: x\ncount: !!int abc\n", "yaml: line 2: cannot decode !!str `abc` as a !!int"},
      {"name: x\ncount: 1\nwait: \"\xff\"\n", "yaml: line 3: invalid leading UTF-8 octet"},
  };
  for (const auto& c : cases) {
    const auto d = DecodeText(c.text);
    EXPECT_EQ(d.error, c.error) << c.text;
    EXPECT_EQ(d.out, kStart) << c.text;
  }
}

TEST(Decode, AliasBombsAreBounded) {
  // Each level merges the previous one twice: 2^40 visits without a limit.
  std::string text = "l0: &l0 {count: 1}\n";
  for (int i = 1; i <= 40; ++i) {
    text += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " {<<: [*l" +
            std::to_string(i - 1) + ", *l" + std::to_string(i - 1) + "]}\n";
  }
  // The levels above name no field of Outer. This merge pulls the last one into the record and so
  // sets off the doubling.
  text += "<<: *l40\n";
  const auto d = DecodeText(text);
  EXPECT_EQ(d.error, "yaml: document contains excessive aliasing");
  EXPECT_EQ(d.out, kStart);

  // A long chain of single merges is deep rather than wide.
  std::string chain = "m0: &m0 {count: 1}\n";
  // Here the visits grow by one a level, about a hundred in total, so it is the limit on merge
  // depth that has to stop it.
  for (int i = 1; i <= 100; ++i) {
    chain += "m" + std::to_string(i) + ": &m" + std::to_string(i) + " {<<: *m" +
             std::to_string(i - 1) + "}\n";
  }
  chain += "<<: *m100\n";
  EXPECT_THAT(DecodeText(chain).error, HasSubstr("merge keys nested too deeply"));
}

TEST(Decode, NestingDepthIsLimited) {
  // A depth of 3 gives "count: [[[]]]". The name line after it shows whether decoding went on past
  // the brackets.
  const auto nested = [](int depth) {
    return "count: " + std::string(depth, '[') + std::string(depth, ']') + "\nname: after\n";
  };
  // 900 levels are below the limit of 1000, so the text parses. What remains is a sequence offered
  // to an integer field, an ordinary mismatch, and name still applies.
  const auto ok = DecodeText(nested(900));
  EXPECT_EQ(ok.error, "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into int64");
  EXPECT_EQ(ok.out.Name, "after");

  // Past the limit the error is fatal, and the name line is not applied either. The depth is far
  // beyond 1000 so that unbounded recursion would show.
  const auto deep = DecodeText(nested(50000));
  EXPECT_EQ(deep.error, "yaml: line 1: exceeded max depth of 1000");
  EXPECT_EQ(deep.out, kStart);
}

TEST(Decode, OnlyTheFirstDocumentCounts) {
  // The third document is not valid YAML, yet no error comes back: text after the first document
  // must not affect the result.
  const auto d = DecodeText("name: first\n---\nname: second\n---\n[broken\n");
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(d.out.Name, "first");
}

TEST(Decode, NoDocumentDependsOnTheMode) {
  // Empty text, blank lines and bare comments all count as no document. The default mode treats
  // that as success, the other reports "EOF", and neither touches the record.
  for (const char* text : {"", "\n\n", "# only a comment\n", "  \n# c\n"}) {
    const auto whole = DecodeText(text, NoDocument::kIgnore);
    EXPECT_EQ(whole.error, "") << text;
    EXPECT_EQ(whole.out, kStart) << text;
    const auto streamed = DecodeText(text, NoDocument::kEndOfFile);
    EXPECT_EQ(streamed.error, "EOF") << text;
    EXPECT_EQ(streamed.out, kStart) << text;
  }
  // A document that is there but null empties the record in both modes.
  EXPECT_EQ(DecodeText("---\n", NoDocument::kEndOfFile).out, Outer{});
}

TEST(Decode, MismatchValuesAreCutByCharacters) {
  // The accented letter takes two bytes in UTF-8, so ten of them are 20 bytes and still shown
  // whole. Eleven are cut to seven letters and dots; counting bytes would cut too early and could
  // split a letter.
  const struct {
    const char* value;
    const char* shown;
  } cases[] = {
      {"abcdefghij", "`abcdefghij`"},   // 10 characters: whole
      {"abcdefghijk", "`abcdefg...`"},  // 11: the first 7 and dots
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "`\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9`"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "`\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9...`"},
  };
  for (const auto& c : cases) {
    const auto d = DecodeText(std::string("count: ") + c.value + "\n");
    EXPECT_EQ(d.error, std::string("yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str ") +
                           c.shown + " into int64");
  }
}

TEST(Decode, MismatchesKeepOrderAndTheRestApplies) {
  const auto d = DecodeText(
      "count: abc\n"
      "name: fine\n"
      "in: [1]\n"
      "flag: 1\n"
      "wait: {a: 1}\n"
      "count: 1e30\n"
      "in:\n"
      "  number: '5'\n"
      "  text: ok\n");
  EXPECT_EQ(d.error,
            "yaml: unmarshal errors:\n"
            "  line 1: cannot unmarshal !!str `abc` into int64\n"
            "  line 3: cannot unmarshal !!seq into test.Inner\n"
            "  line 4: cannot unmarshal !!int `1` into bool\n"
            "  line 5: cannot unmarshal !!map into duration\n"
            "  line 6: cannot unmarshal !!float `1e30` into int64\n"
            "  line 8: cannot unmarshal !!str `5` into int64");
  // Both attempts at count fail, so it keeps 2, and wait and flag keep their start values
  // likewise. The first in is a sequence and is rejected, but the second is still decoded: text
  // becomes "ok", while the quoted '5' is a string and leaves number at 1.
  EXPECT_EQ(d.out, (Outer{{"ok", 1}, "fine", 2, 3s, true}));
}

// The report names every key by its path and line: what was written (null included), what
// named no field (merged keys too), and each mismatch; the decode itself is unchanged.
TEST(Decode, ReportNamesKeysByPathAndLine) {
  Outer out = kStart;
  DecodeReport report;
  const auto status = Decode(
      "anchor: &a {nmae: x, count: 7}\n"  // 1: anchor and nmae name no field of Outer
      "<<: *a\n"                          // 2: count arrives by the merge, from line 1
      "in:\n"                             // 3
      "  text: ~\n"                       // 4
      "  txet: y\n"                       // 5
      "flag: maybe\n"                     // 6
      "name: n2\n"                        // 7
      "name: n3\n",                       // 8: a later duplicate is noted again
      OuterRecord(), out, NoDocument::kIgnore, &report);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "yaml: unmarshal errors:\n  line 6: cannot unmarshal !!str `maybe` into bool");
  // The null emptied in.text but left in.number at 1. The rejected flag keeps true, count 7 came
  // through the merge, and the later name won.
  EXPECT_EQ(out, (Outer{{"", 1}, "n3", 7, 3s, true}));
  // Reduces the keys to pairs of path and line, so that whole lists can be compared in order.
  auto keys = [](const std::vector<DecodeReport::Key>& list) {
    std::vector<std::pair<std::string, std::uint64_t>> pairs;
    for (const auto& k : list) pairs.emplace_back(k.path, k.line);
    return pairs;
  };
  using P = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(keys(report.unknown), (P{{"nmae", 1}, {"anchor", 1}, {"in.txet", 5}}));
  // A merged key carries the line where it was written, so count has 1, not the 2 of the merge.
  // flag is absent because its value was rejected.
  EXPECT_EQ(keys(report.assigned), (P{{"count", 1}, {"in.text", 4}, {"name", 7}, {"name", 8}}));
  ASSERT_EQ(report.mismatches.size(), 1u);
  EXPECT_EQ(report.mismatches[0].path, "flag");
  EXPECT_EQ(report.mismatches[0].line, 6u);
  EXPECT_EQ(report.mismatches[0].message, "cannot unmarshal !!str `maybe` into bool");
}

TEST(Decode, ReportOfNullRecordsAndFatalErrors) {
  Outer out = kStart;
  DecodeReport report;
  EXPECT_TRUE(Decode("in: ~\ncount: 3\n", OuterRecord(), out, NoDocument::kIgnore, &report));
  ASSERT_EQ(report.assigned.size(), 3u);  // null zeroes, and writes, each nested field
  EXPECT_EQ(report.assigned[0].path, "in.text");
  EXPECT_EQ(report.assigned[1].path, "in.number");
  // number has no line of its own in the text, so it takes that of the null written for in.
  EXPECT_EQ(report.assigned[1].line, 1u);
  EXPECT_EQ(report.assigned[2].path, "count");

  // A fatal error after some keys changes nothing, and the report says nothing was written.
  EXPECT_FALSE(
      Decode("count: 4\nbogus: 1\n<<: 5\n", OuterRecord(), out, NoDocument::kIgnore, &report));
  // The second call reuses out and report. Count is still the 3 of the first call, not 4, and the
  // empty lists below show that the first call's entries were dropped as well.
  EXPECT_EQ(out.Count, 3);
  EXPECT_TRUE(report.assigned.empty());
  EXPECT_TRUE(report.unknown.empty());
}

}  // namespace
}  // namespace plumeter::yaml
