/*
 * Pins down how the JSON text of a monitor agent's answer becomes Plugin records, and which texts
 * are refused. A table of bodies runs through decodePlugins and is compared either with whole
 * records built by P or with part of an error message. A recorded answer is then decoded whole,
 * cut short and randomly damaged. The extended mode, which also fills Extras, has its own rows,
 * written as texts of index and value. The closing tests call the helpers directly: the input
 * filter, the key folding and the two rewrites of JSON text.
 */
#include "metrics/plugin_decoder.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "metrics/json_rewrite.h"
#include "metrics/key_fold.h"
#include "metrics/plugin_fields.h"
#include "utils/utf8.h"

namespace plumeter::metrics {
namespace {

using ::testing::HasSubstr;

// Extras stays empty, as it does in a decode without the extended flag, so whole records can be
// compared with ==.
Plugin P(std::string id, std::string category, std::string type = "", std::int64_t retry = 0,
         std::int64_t queue = 0, std::int64_t total = 0) {
  return Plugin{std::move(id), std::move(category), std::move(type), retry, queue, total};
}

// An empty error means that the body must decode, and then plugins is compared in full and in
// order. With an error set, plugins is not looked at.
struct Case {
  std::string name;
  std::string body;
  std::vector<Plugin> plugins;  // expected when error is empty
  std::string error;            // a part of the expected error text
};

// GoogleTest finds this overload through the argument's namespace and uses it to print a failing
// parameter, so the report shows the row's name and not the bodies, some of which run to thousands
// of bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Builds the long rows: 3000 escapes of six characters each make a text of 18000 bytes.
std::string Repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Some rules the rows fix: a later plugin list replaces the earlier one, and a later null empties
// it. Within a plugin it is different: null leaves the earlier value, so 5 followed by null stays
// 5. Invalid UTF-8 becomes one replacement character for each bad byte, so a cut two-byte sequence
// gives two. A paired surrogate escape is decoded, a lone one replaced.
class DecodeTable : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeTable, DecodesOrFails) {
  const Case& c = GetParam();
  const auto got = decodePlugins(c.body);
  if (c.error.empty()) {
    // Has to be an ASSERT, because the next line reads the value, which a failed decode does not
    // have.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->Plugins, c.plugins);
  } else {
    // The plugin count is read only when this check fails, and in that case there is a value to
    // read.
    ASSERT_FALSE(got.has_value()) << "decoded " << got->Plugins.size() << " plugins";
    EXPECT_THAT(got.error().message(), HasSubstr(c.error));
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Bodies, DecodeTable, ::testing::Values(
    Case{"worked_example",
         R"({"plugins":[
              {"plugin_id":"in_fwd","plugin_category":"input","type":"forward","retry_count":null},
              {"plugin_id":"out_file","plugin_category":"output","type":"file","retry_count":3,
               "buffer_queue_length":2,"buffer_total_queued_size":4096,"output_plugin":true},
              {"plugin_id":"flt_grep","plugin_category":"filter","type":"grep","retry_count":null}]})",
         {P("in_fwd", "input", "forward"), P("out_file", "output", "file", 3, 2, 4096),
          P("flt_grep", "filter", "grep")}, ""},
    // Top level and the plugin list.
    Case{"null_body", " null\n", {}, ""},
    Case{"empty_object", "{}", {}, ""},
    Case{"empty_list", R"({"plugins":[]})", {}, ""},
    Case{"null_list", R"({"plugins":null})", {}, ""},
    Case{"null_element_is_zero_plugin", R"({"plugins":[null]})", {P("", "")}, ""},
    Case{"later_list_replaces", R"({"plugins":[{"plugin_id":"a"}],"plugins":[{"plugin_id":"b"}]})",
         {P("b", "")}, ""},
    Case{"later_null_list_empties", R"({"plugins":[{"plugin_id":"a"}],"plugins":null})", {}, ""},
    Case{"later_folded_null_list_empties", R"({"plugins":[{"plugin_id":"a"}],"PLUGINS":null})",
         {}, ""},
    Case{"later_empty_list_empties", R"({"Plugins":[{"plugin_id":"a"}],"plugins":[]})", {}, ""},
    Case{"list_after_null_counts", R"({"plugins":null,"x":1,"plugins":[{"plugin_id":"b"}]})",
         {P("b", "")}, ""},
    Case{"empty_body", "", {}, "empty"},
    Case{"blank_body", "  \n", {}, "empty"},
    Case{"top_array", "[]", {}, "want an object or null at the top level, got an array"},
    Case{"top_string", R"("x")", {}, "got a string"},
    Case{"top_number", "42", {}, "got a number"},
    Case{"top_bool", "true", {}, "got a boolean"},
    Case{"trailing_value", "{} {}", {}, "text after the JSON value (at offset 3)"},
    Case{"trailing_after_nul", std::string("{}\0{}", 5), {}, "text after the JSON value (at offset 2)"},
    Case{"syntax_error", R"({"plugins":[}])", {}, "offset"},
    Case{"plugins_object", R"({"plugins":{}})", {}, "plugins: want an array or null, got an object"},
    Case{"plugins_string", R"({"plugins":"x"})", {}, "got a string"},
    Case{"element_number", R"({"plugins":[{}, 3]})", {}, "plugins[1]: want an object or null"},
    Case{"element_array", R"({"plugins":[[]]})", {}, "plugins[0]: want an object or null, got an array"},
    // Keys.
    Case{"keys_fold", R"({"PLUGINS":[{"PLUGIN_ID":"x","Plugin_Category":"output","TYPE":"t","Retry_Count":1}]})",
         {P("x", "output", "t", 1)}, ""},
    Case{"long_s_folds_to_s",
         "{\"plugin\xC5\xBF\":[{\"buffer_total_queued_\xC5\xBFize\":7,\"type\":\"\xE2\x84\xAA\"}]}",
         {P("", "", "\xE2\x84\xAA", 0, 0, 7)}, ""},
    Case{"keys_fold_capitals_late", R"({"plugins":[{"plugin_iD":"x","buffer_queue_LENGTH":2,"buffer_total_queued_sizE":3,"Type":"t"}]})",
         {P("x", "", "t", 0, 2, 3)}, ""},
    Case{"escaped_key", R"({"\u0070lugins":[{"plugin_\u0069d":"e"}]})", {P("e", "")}, ""},
    Case{"near_miss_keys_skipped", R"({"plugins_":[1],"plugin":2,"plugins":[{"plugin_id ":"x","retrycount":"s"}]})",
         {P("", "")}, ""},
    Case{"unknown_values_any_shape", R"({"meta":{"a":[1,{"b":null}],"c":"d"},"plugins":[{"config":{"@type":"x","n":[[],{}]},"x":1e999,"y":-12345678901234567890123,"z":true,"plugin_id":"k"}],"tail":[{"plugins":"no"}]})",
         {P("k", "")}, ""},
    Case{"huge_exponent_in_int_field", R"({"plugins":[{"retry_count":1e400}]})", {},
         "plugins[0].retry_count: want a whole number"},
    Case{"exponent_beyond_2_31_skipped", R"({"plugins":[{"x":1e99999999999,"y":-0.5E-99999999999,"plugin_id":"k"}]})",
         {P("k", "")}, ""},
    Case{"exponent_beyond_2_31_in_int_field", R"({"plugins":[{"retry_count":1e99999999999}]})", {},
         "plugins[0].retry_count: want a whole number"},
    Case{"last_non_null_wins", R"({"plugins":[{"plugin_id":"a","plugin_id":"b","plugin_id":null,"retry_count":5,"RETRY_COUNT":null}]})",
         {P("b", "", "", 5)}, ""},
    // Integers.
    Case{"int64_limits", R"({"plugins":[{"retry_count":-9223372036854775808,"buffer_queue_length":9223372036854775807,"buffer_total_queued_size":-0}]})",
         {P("", "", "", INT64_MIN, INT64_MAX, 0)}, ""},
    Case{"int_above_range", R"({"plugins":[{"retry_count":9223372036854775808}]})", {},
         "plugins[0].retry_count: want a whole number within the signed 64-bit range, got 9223372036854775808"},
    Case{"int_below_range", R"({"plugins":[{"retry_count":-9223372036854775809}]})", {}, "signed 64-bit"},
    Case{"fraction", R"({"plugins":[{"retry_count":1.5}]})", {}, "got 1.5"},
    Case{"whole_fraction", R"({"plugins":[{"buffer_queue_length":1.0}]})", {}, "got 1.0"},
    Case{"exponent", R"({"plugins":[{"buffer_total_queued_size":1e3}]})", {}, "got 1e3"},
    Case{"int_as_string", R"({"plugins":[{"retry_count":"3"}]})", {},
         "plugins[0].retry_count: want a whole number, got a string"},
    Case{"int_as_bool", R"({"plugins":[{"retry_count":true}]})", {}, "got a boolean"},
    Case{"int_as_object", R"({"plugins":[{"retry_count":{}}]})", {}, "got an object"},
    Case{"int_as_array", R"({"plugins":[{"retry_count":[]}]})", {}, "got an array"},
    Case{"error_in_later_plugin_fails_all", R"({"plugins":[{"plugin_id":"ok"},{"retry_count":0.5}]})", {},
         "plugins[1].retry_count"},
    // Strings.
    Case{"string_as_number", R"({"plugins":[{"plugin_id":7}]})", {}, "plugins[0].plugin_id: want a string, got a number"},
    Case{"string_as_object", R"({"plugins":[{"type":{}}]})", {}, "want a string, got an object"},
    Case{"escapes_decoded", R"({"plugins":[{"plugin_id":"a\"b\\c\n\u00e9\ud83d\ude00"}]})",
         {P("a\"b\\c\n\xC3\xA9\xF0\x9F\x98\x80", "")}, ""},
    Case{"invalid_utf8_replaced", "{\"plugins\":[{\"plugin_id\":\"a\xFF" "b\xE2\x82\"}]}",
         {P("a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD", "")}, ""},
    Case{"lone_surrogates_replaced", R"({"plugins":[{"plugin_id":"\ud800x\udc00\ud800\ud800\udc00","type":"\\ud800"}]})",
         {P("\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x90\x80\x80", "", "\\ud800")}, ""},
    Case{"nul_escape_kept", R"({"plugins":[{"plugin_id":"a\u0000b"}]})", {P(std::string("a\0b", 3), "")}, ""},
    Case{"raw_control_char", "{\"plugins\":[{\"plugin_id\":\"a\tb\"}]}", {}, "offset"},
    Case{"raw_control_char_in_key", "{\"plugins\":[{\"plugin_id\x1d\":\"a\"}]}", {}, "offset"},
    // Long escaped texts reach the decoder in pieces.
    Case{"long_escaped_string", "{\"plugins\":[{\"plugin_id\":\"" + Repeat("\\u00e9", 3000) + "\"}]}",
         {P(Repeat("\xC3\xA9", 3000), "")}, ""},
    Case{"long_escaped_key", "{\"plugins\":[{\"" + Repeat("\\u0041", 3000) + "\":1,\"type\":\"t\"}]}",
         {P("", "", "t")}, ""},
    // Category is decoded as it stands; only the filter treats "input" specially.
    Case{"categories_kept", R"({"plugins":[{"plugin_category":"Input"},{"plugin_category":"input "}]})",
         {P("", "Input"), P("", "input ")}, ""}
), [](const auto& p) { return p.param.name; });
// clang-format on

// Nesting is bounded (the parser recurses): up to the bound anywhere, beyond it an error.
TEST(DecodePlugins, DeepNestingIsAnErrorNotACrash) {
  // The outer object counts as one level, hence depth - 1 arrays inside it: nested(1000) is one
  // object around 999 arrays.
  const auto nested = [](std::size_t depth) {
    return "{\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(decodePlugins(nested(1000)).has_value());
  // One level past the limit in an otherwise valid document, so the depth alone can be the cause
  // of the error.
  const auto tooDeep = decodePlugins(nested(1001));
  ASSERT_FALSE(tooDeep.has_value());
  EXPECT_THAT(tooDeep.error().message(), HasSubstr("too deep"));
  // These texts are never closed and would be refused at any depth. What counts is that the call
  // returns an error and does not exhaust the stack.
  EXPECT_FALSE(decodePlugins(std::string(200000, '[')).has_value());
  EXPECT_FALSE(decodePlugins(std::string(200000, '{')).has_value());
}

TEST(DecodePlugins, RealMonitorAgentAnswer) {
  std::ifstream in(std::string(PLUMETER_TEST_DIR) + "/fixtures/fluentd/plugins.json");
  std::stringstream body;
  body << in.rdbuf();
  // If the fixture could not be opened the body would be empty, which is a decode error, so the
  // assertion below stops the test.
  const auto got = decodePlugins(body.str());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->Plugins.size(), 8u);
  const auto reported = reportedPlugins(got.value());
  // Eight plugins are decoded and five reported, so three have the category "input". The indexes
  // below count positions after that filter.
  ASSERT_EQ(reported.size(), 5u);
  EXPECT_EQ(reported[0].PluginID, "filter_drop_debug");
  EXPECT_EQ(reported[2], P("out_es", "output", "elasticsearch", 17, 3, 5242880));
  EXPECT_EQ(reported[4], P("out_stdout_debug", "output", "stdout"));
}

std::string realAnswer() {
  std::ifstream in(std::string(PLUMETER_TEST_DIR) + "/fixtures/fluentd/plugins.json");
  std::stringstream body;
  body << in.rdbuf();
  return body.str();
}

TEST(DecodePlugins, EveryTruncationOfAnAnswerIsAnError) {
  const std::string body = realAnswer();
  // The last closing brace ends the document. Anything after it is white space, so a cut there
  // would still leave a valid text.
  const size_t end = body.find_last_of('}');
  // Without a brace, end would be npos, and the loop below would not stop, since no size_t is
  // greater than npos.
  ASSERT_NE(end, std::string::npos);
  // n is a length and end an index, so the longest prefix, at n == end, lacks just the final
  // brace. The shortest is the empty text.
  for (size_t n = 0; n <= end; ++n) {
    EXPECT_FALSE(decodePlugins(std::string_view(body).substr(0, n)).has_value()) << n;
  }
}

TEST(DecodePlugins, MutatedAnswersDecodeToValidUtf8OrFail) {
  const std::string body = realAnswer();
  // JSON punctuation, digits, letters of the literals, and bytes that break or start a UTF-8
  // sequence. These reach more of the parser's branches than arbitrary bytes would.
  const std::string bytes = "\\\"{}[],:0123456789.eE-+nultrfsa \xFF\xC3\xED\xA0";
  // The seed is fixed and the standard defines this generator's output, so a failing text comes up
  // again in the next run. The draws use % because the library's distributions may differ between
  // platforms.
  std::mt19937 rng(20261215);
  int decoded = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string mutated = body;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // Needs a text that is not empty, since the size is the divisor. At most four characters are
      // erased in a round, far fewer than the recorded answer has.
      const size_t at = rng() % mutated.size();
      const char c = bytes[rng() % bytes.size()];
      switch (rng() % 3) {
        case 0:
          mutated[at] = c;
          break;
        case 1:
          mutated.insert(at, 1, c);
          break;
        // The remaining third of the draws removes a character. The drawn byte is not used then.
        default:
          mutated.erase(at, 1);
      }
    }
    const auto got = decodePlugins(mutated);
    // Refusing a damaged text is a correct outcome. Only a text that decodes has something to
    // check.
    if (!got.has_value()) continue;
    ++decoded;
    for (const auto& p : got->Plugins) {
      // Bad bytes may land inside a string and the body may still decode, so the decoded texts
      // have to be valid UTF-8 whatever the input held.
      EXPECT_TRUE(utils::ValidUTF8(p.PluginID) && utils::ValidUTF8(p.PluginCategory) &&
                  utils::ValidUTF8(p.Type))
          << mutated;
    }
  }
  EXPECT_GT(decoded, 0);  // the mutations also reach the success path
}

// The extended fields of one plugin object, as "field=value" for each one reported (NaN
// values are left out), so rows say what they keep and a miss shows which.
std::string Extras(std::string_view pluginFields) {
  const auto got =
      decodePlugins(fmt::format(R"({{"plugins":[{{"plugin_id":"p",{}}}]}})", pluginFields), true);
  if (!got.has_value()) return "error: " + got.error().message();
  // The loop below indexes Extras up to kPluginFieldCount, so the size is checked first. No row
  // wants the text returned here, so a wrong shape fails the comparison.
  if (got->Plugins.size() != 1 || got->Plugins[0].Extras.size() != kPluginFieldCount) {
    return "bad shape";
  }
  std::string out;
  for (std::size_t i = 0; i < kPluginFieldCount; ++i) {
    const double v = got->Plugins[0].Extras[i];
    // A field is shown by its index, in index order and with a space after it. Rows must therefore
    // list their wanted fields in that same order.
    if (!std::isnan(v)) out += fmt::format("{}={} ", i, v);
  }
  return out;
}

TEST(DecodePluginsExtended, KeepsNumbersAndIgnoresTheRest) {
  // "retry.steps": the key steps of the object under retry.
  const auto at = [](std::string_view path, double v) {
    const auto dot = path.find('.');
    // A plain name is looked up as it is. "retry.steps" is split into the object "retry" and the
    // key "steps" inside it.
    const std::size_t i =
        dot == path.npos ? fieldIndex(path) : fieldIndex(path.substr(0, dot), path.substr(dot + 1));
    // Must match the format used in Extras, down to the trailing space, since the two texts are
    // compared whole.
    return fmt::format("{}={} ", i, v);
  };
  // Times become seconds since the epoch in UTC: 10:02:17 +0000 and 12:02:17 +0200 are one instant
  // and both want 1797328937, while 23:00:00 -0100 on the day before the epoch wants 0. A missing
  // or malformed offset, an impossible day, hour 24 or a T as separator gives no value. An empty
  // want means that nothing is reported.
  const struct {
    std::string fields;
    std::string want;
  } rows[] = {
      // Record fields are kept twice, every other extended field once, as reported.
      {R"("retry_count":3,"buffer_queue_length":2,"buffer_total_queued_size":9)",
       at("retry_count", 3) + at("buffer_queue_length", 2) + at("buffer_total_queued_size", 9)},
      {R"("emit_records":5,"emit_count":6,"emit_size":7,"write_count":8,"rollback_count":9)",
       at("emit_records", 5) + at("emit_count", 6) + at("emit_size", 7) + at("write_count", 8) +
           at("rollback_count", 9)},
      {R"("slow_flush_count":1,"flush_time_count":1500,"drop_oldest_chunk_count":2)",
       at("slow_flush_count", 1) + at("flush_time_count", 1500) + at("drop_oldest_chunk_count", 2)},
      {R"("buffer_queue_byte_size":1e3,"buffer_stage_length":0,"buffer_stage_byte_size":-0.5)",
       at("buffer_queue_byte_size", 1000) + at("buffer_stage_length", 0) +
           at("buffer_stage_byte_size", -0.5)},
      {R"("buffer_available_buffer_space_ratios":99.2)",
       at("buffer_available_buffer_space_ratios", 99.2)},
      {R"("retry":{"start":"x","steps":4,"next_time":"2026-12-15 10:02:17 +0000"})",
       at("retry.steps", 4) + at("retry.next_time", 1797328937)},
      {R"("retry":{"next_time":"2026-12-15 12:02:17 +0200","steps":null})",
       at("retry.next_time", 1797328937)},
      {R"("retry":{"next_time":"1969-12-31 23:00:00 -0100"})", at("retry.next_time", 0)},
      // Keys fold like the record's; a later number wins over an earlier one.
      {R"("Emit_Records":1,"emit_records":2,"RETRY":{"Steps":3})",
       at("emit_records", 2) + at("retry.steps", 3)},
      // Absent, null or not a number: no value, and never a failed decode.
      {R"("emit_records":null,"emit_count":"5","emit_size":true,"write_count":[1],)"
       R"("rollback_count":{"a":[1,{}]},"slow_flush_count":1e999,"flush_time_count":2)",
       at("flush_time_count", 2)},
      {R"("retry":null,"emit_records":1)", at("emit_records", 1)},
      {R"("retry":[{"steps":1}],"emit_records":1)", at("emit_records", 1)},
      {R"("retry":"soon","emit_records":1)", at("emit_records", 1)},
      {R"("retry":{"steps":"4","next_time":17,"x":{"steps":9}},"emit_records":1)",
       at("emit_records", 1)},
      {R"("retry":{"next_time":"2026-12-15 10:02:17"})", ""},
      {R"("retry":{"next_time":"2026-02-30 10:02:17 +0000"})", ""},
      {R"("retry":{"next_time":"2026-12-15 24:00:00 +0000"})", ""},
      {R"("retry":{"next_time":"2026-12-15T10:02:17 +0000"})", ""},
      {R"("retry":{"next_time":"2026-12-15 10:02:17 +00:0"})", ""},
      {R"("retry_count":null,"buffer_queue_length":null)", ""},
      // The record's own fields keep their rules: a fraction still fails the decode.
      {R"("retry_count":1.5)", "error: plugins[0].retry_count: want a whole number"},
  };
  for (const auto& r : rows) {
    const auto got = Extras(r.fields);
    // Errors are matched in part, because the message goes on after the wanted text. Values are
    // matched exactly, so a field reported by mistake also fails the row.
    if (r.want.starts_with("error: ")) {
      EXPECT_THAT(got, HasSubstr(r.want)) << r.fields;
    } else {
      EXPECT_EQ(got, r.want) << r.fields;
    }
  }
}

TEST(DecodePluginsExtended, NullPluginHasNothingReported) {
  const auto got = decodePlugins(R"({"plugins":[null]})", true);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->Plugins.size(), 1u);
  // Even a null element gets the full number of slots, so code that indexes Extras needs no
  // special case for it.
  ASSERT_EQ(got->Plugins[0].Extras.size(), kPluginFieldCount);
  for (const double v : got->Plugins[0].Extras) EXPECT_TRUE(std::isnan(v));
}

TEST(DecodePluginsExtended, OffKeepsNoExtrasAndTheSameRecords) {
  const std::string body = realAnswer();
  const auto plain = decodePlugins(body);
  const auto extended = decodePlugins(body, true);
  // Both results are needed before either is read. The second assertion on the sizes then lets one
  // index serve both lists.
  ASSERT_TRUE(plain.has_value() && extended.has_value());
  ASSERT_EQ(plain->Plugins.size(), extended->Plugins.size());
  for (std::size_t i = 0; i < plain->Plugins.size(); ++i) {
    EXPECT_TRUE(plain->Plugins[i].Extras.empty());
    // A copy, as its Extras are cleared before the comparison. What remains are the record's own
    // fields, which must not depend on the flag.
    Plugin withoutExtras = extended->Plugins[i];
    EXPECT_EQ(withoutExtras.Extras.size(), kPluginFieldCount);
    withoutExtras.Extras.clear();
    EXPECT_EQ(withoutExtras, plain->Plugins[i]);
  }
}

// The comparison is exact: "Input", "input " and an empty category are all kept, and the rest stay
// in their original order.
TEST(ReportedPlugins, LeavesOutExactlyInput) {
  jsonData data{{P("a", "input"), P("b", "Input"), P("c", "input "), P("d", ""), P("e", "input")}};
  const auto got = reportedPlugins(data);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].PluginID, "b");
  EXPECT_EQ(got[1].PluginID, "c");
  EXPECT_EQ(got[2].PluginID, "d");
}

TEST(KeyFold, MatchesOnlyUnderSimpleFolding) {
  // The second argument is the field name in lower case, and the first is the key as it came in
  // the document.
  EXPECT_TRUE(keyMatchesFolded("Plugin_ID", "plugin_id"));
  EXPECT_TRUE(keyMatchesFolded("\xC5\xBFtatus", "status"));  // U+017F
  EXPECT_TRUE(keyMatchesFolded("\xE2\x84\xAA", "k"));        // U+212A
  // A key that is one character short or long is a miss, so agreement on a common prefix is not
  // enough.
  EXPECT_FALSE(keyMatchesFolded("plugin_i", "plugin_id"));
  EXPECT_FALSE(keyMatchesFolded("plugin_idx", "plugin_id"));
  EXPECT_FALSE(keyMatchesFolded("plugın_id", "plugin_id"));  // dotless i does not fold to i
  EXPECT_FALSE(keyMatchesFolded("\xC5", "s"));               // a cut sequence
}

// The bytes next to 'A' and 'Z' in ASCII fold nothing; capitals and longer characters may fold,
// wherever they sit in the key.
TEST(KeyFold, MayFoldOnlyWithCapitalsOrLongerCharacters) {
  // In a key of 17 bytes these are the first and last places of two groups of eight, and the
  // single byte after them, where an error at a block boundary would show.
  for (const std::size_t at : {0, 7, 8, 15, 16}) {
    // '@' and '[' stand directly before 'A' and after 'Z', '`' and '{' directly around the
    // lower-case letters, so a range that is off by one at either end is caught.
    for (const char c : std::string_view("@[`{_09az")) {
      std::string key(17, 'x');
      key[at] = c;
      EXPECT_FALSE(keyMayFold(key)) << c << " at " << at;
    }
    // A lone \x80 is not a character, yet the answer wanted is still true: a byte outside ASCII is
    // enough.
    for (const std::string_view c : {"A", "Z", "\x80", "\xC5\xBF", "\xE2\x84\xAA"}) {
      // The tested character takes the place of one x, so 16 others surround it. The key is 17
      // bytes long for a single byte and 19 for the three-byte one.
      const std::string key = std::string(at, 'x') + std::string(c) + std::string(16 - at, 'x');
      EXPECT_TRUE(keyMayFold(key)) << c << " at " << at;
    }
  }
}

TEST(JsonRewrite, SurrogateEscapesOnlyWhenUnpaired) {
  // No value means that there was nothing to replace. The pair is complete, and the doubled
  // backslash makes the last part plain text and not an escape.
  EXPECT_FALSE(replaceLoneSurrogateEscapes(R"("\ud83d\ude00 \u00e9 \\ud800")").has_value());
  // Read from the left: a low half with nothing before it is replaced, a high half followed by
  // another high one is replaced, and the last two form a pair and stay.
  EXPECT_EQ(replaceLoneSurrogateEscapes(R"("\udc00\ud800\ud800\udc00")").value_or(""),
            R"("\uFFFD\uFFFD\ud800\udc00")");
  // Hex digits in capitals count too. The replacement has six characters like the escape it
  // replaces, so the text keeps its length.
  EXPECT_EQ(replaceLoneSurrogateEscapes(R"("\uD800")").value_or(""), R"("\uFFFD")");
}

TEST(JsonRewrite, HugeNumbersOutsideStringsOnly) {
  // An exponent is enough for a replacement, even in -2E+5, which is not large. Numbers without
  // one, such as 12 and 1.5, stay, and so does the same spelling inside a string.
  EXPECT_EQ(replaceHugeNumbers(R"({"a":1e999,"b":"1e999","c":[-2E+5,12,1.5]})"),
            R"({"a":0.5,"b":"1e999","c":[0.5,12,1.5]})");
  // Length matters as well: the number with 21 digits is replaced and the one with 20 is kept.
  EXPECT_EQ(replaceHugeNumbers("[123456789012345678901,12345678901234567890]"),
            "[0.5,12345678901234567890]");
  // Not a number token: left alone so that the document stays as wrong as it was.
  EXPECT_EQ(replaceHugeNumbers("[1e5-3,01e9]"), "[1e5-3,01e9]");
  // The escaped quote does not end the string, so the 1e9 after it is still text, while 2e9 stands
  // outside and is replaced.
  EXPECT_EQ(replaceHugeNumbers(R"(["\"1e9",2e9])"), R"(["\"1e9",0.5])");
}

}  // namespace
}  // namespace plumeter::metrics
