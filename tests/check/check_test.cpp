/*
 * Checks the configuration checker from text to printed report. Most tests pass a small YAML text
 * to CheckText and compare the resulting FileReport, either its diagnostics through Summary or
 * single settings through SettingOf. The rest cover a file that cannot be read, the rendering and
 * counting under strict mode, and the command-line arguments. Expected line numbers are counted
 * from 1 within each text, and 0 stands for no line.
 */
#include "check/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/args.h"
#include "check/render.h"

namespace plumeter::check {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// "error 2 port" per diagnostic: severity, line, key.
std::vector<std::string> Summary(const FileReport& r) {
  // Keeps the report's order, so comparisons check the order of diagnostics as well. A diagnostic
  // without a key leaves a trailing space, as in "error 0 ".
  std::vector<std::string> out;
  for (const auto& d : r.diagnostics) {
    out.push_back(fmt::format("{} {} {}", d.severity == Severity::kError ? "error" : "warning",
                              d.line, d.key));
  }
  return out;
}

// The result refers into r, so the report must outlive it. An unknown key yields a placeholder
// whose value is empty, so a wrong key shows up as a failed comparison and not as a crash.
const Setting& SettingOf(const FileReport& r, std::string_view key) {
  for (const auto& s : r.settings) {
    if (s.key == key) return s;
  }
  // Static because a reference to it is returned.
  static const Setting none{"(none)", "", 0, ""};
  return none;
}

TEST(CheckText, FindsWhatTheDaemonWouldLog) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"clean", "address: 0.0.0.0\nport: 9100\nlog:\n  level: info\n", {}},
      {"both records' keys are known", "scrape_uri: x\ninsecure: true\nlog:\n  max_age: 2h\n", {}},
      {"syntax error, listed once for both reads", "port: 1\na: [\n", {"error 3 "}},
      {"type mismatches in either record",
       "port: abc\ninsecure: maybe\nlog:\n  max_age: 2 hours\n",
       {"error 1 port", "error 2 insecure", "error 4 log.max_age"}},
      {"quoted number for the port", "port: \"9100\"\n", {"error 1 port"}},
      {"unknown keys at the top, nested, merged and under an unknown key",
       "base: &b {prot: 1}\n<<: *b\nlog:\n  levle: x\nlgo:\n  level: y\n",
       {"warning 1 prot", "warning 1 base", "warning 4 log.levle", "warning 5 lgo"}},
      {"workers out of bounds", "fluentd:\n  workers: 65\n", {"error 2 fluentd.workers"}},
      {"log size that does not parse",
       "log:\n  max_size: 10 megabytes\n",
       {"error 2 log.max_size"}},
      {"metrics path that cannot be a route",
       "metricsPath: /favicon.ico\n",
       {"error 1 metricsPath"}},
      {"unknown level", "log:\n  level: verbose\n", {"warning 2 log.level"}},
      {"port beyond 65535", "port: 70000\n", {"error 1 port"}},
      {"empty file: the second read finds no document", "", {"error 0 "}},
      {"null log: every logging field empty",
       "log:\n",
       {"warning 1 log.level", "error 1 log.max_size"}},
  };
  for (const auto& c : cases) {
    // Compares whole lists, so an extra diagnostic fails a case just as a missing one does.
    EXPECT_EQ(Summary(CheckText("f.yaml", c.text)), c.want) << c.name;
  }
}

TEST(CheckText, MessagesAreTheDaemonsAndSayWhatIsUsedInstead) {
  const auto r = CheckText("f.yaml", "port: abc\nlog:\n  max_size: 20EB\n");
  // Stops the test here on a wrong count, because the lines below index both entries.
  ASSERT_EQ(r.diagnostics.size(), 2u);
  EXPECT_EQ(r.diagnostics[0].message, "cannot unmarshal !!str `abc` into int64");
  EXPECT_EQ(r.diagnostics[0].instead, "the daemon keeps 9052");
  EXPECT_EQ(r.diagnostics[1].message, "Parsing log size failed: too large: 20EB");
  // The two problems have different consequences: a mismatched port falls back to its default,
  // while a bad log size keeps the daemon from starting.
  EXPECT_THAT(r.diagnostics[1].instead, HasSubstr("does not start"));

  const auto syntax = CheckText("f.yaml", "a: [\n");
  ASSERT_EQ(syntax.diagnostics.size(), 1u);
  // The pattern ends before the line number, so this test does not depend on where the parser
  // notices the open bracket.
  EXPECT_THAT(syntax.diagnostics[0].message, HasSubstr("Failed to parse config file: yaml: line"));
  EXPECT_EQ(syntax.diagnostics[0].instead, "the daemon uses every default");
}

TEST(CheckText, SettingsSayWhereEachCameFrom) {
  const auto r = CheckText("f.yaml",
                           "address: 0.0.0.0\n"
                           "port: abc\n"
                           "log:\n"
                           "  max_age: 30m\n"
                           "fluentd:\n"
                           "  workers: 0\n"
                           "scrape_uri: x\n");
  // Text settings are shown in quotes, so the expected value contains them; numbers and durations
  // are shown bare.
  EXPECT_EQ(SettingOf(r, "address").value, "\"0.0.0.0\"");
  EXPECT_EQ(SettingOf(r, "address").line, 1u);
  // A mismatch and a rejected value leave the default.
  EXPECT_EQ(SettingOf(r, "port").value, "9052");
  EXPECT_EQ(SettingOf(r, "port").line, 0u);
  EXPECT_EQ(SettingOf(r, "fluentd.workers").value, "1");
  EXPECT_EQ(SettingOf(r, "fluentd.workers").line, 0u);
  // The duration is printed in normal form, `30m0s`, and not as it was written.
  EXPECT_EQ(SettingOf(r, "log.max_age").value, "30m0s");
  EXPECT_EQ(SettingOf(r, "log.max_age").line, 4u);
  EXPECT_EQ(SettingOf(r, "log.level").value, "\"debug\"");
  EXPECT_EQ(SettingOf(r, "log.level").line, 0u);
  EXPECT_EQ(SettingOf(r, "scrape_uri").line, 7u);
  EXPECT_THAT(SettingOf(r, "scrape_uri").note, HasSubstr("no effect"));
  // Adding a field to either record changes this number.
  EXPECT_EQ(r.settings.size(), 11u);  // every field of both records, each once
}

TEST(CheckText, WebConfigFileIsLoadedAsTheDaemonLoadsIt) {
  const std::string good = std::string(PLUMETER_TEST_DIR) + "/fixtures/web/users.yml";
  // An empty message marks a case that expects no diagnostics, so the loop skips the message
  // checks for it.
  const struct {
    std::string text;
    std::vector<std::string> want;
    std::string message;
  } cases[] = {
      {"web_config_file: " + good + "\n", {}, ""},
      {"port: 1\nweb_config_file: 12\n", {"error 2 web_config_file"}, "must be a file name"},
      {"web_config_file: /nonexistent/web.yml\n",
       {"error 1 web_config_file"},
       "Invalid web configuration: open /nonexistent/web.yml: No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto r = CheckText("f.yaml", c.text);
    EXPECT_EQ(Summary(r), c.want) << c.text;
    if (!c.message.empty()) {
      // Guards the indexing below; a failure here ends the whole test, including the cases not yet
      // run.
      ASSERT_FALSE(r.diagnostics.empty());
      EXPECT_THAT(r.diagnostics[0].message, HasSubstr(c.message));
      EXPECT_THAT(r.diagnostics[0].instead, HasSubstr("exits with status 1"));
    }
  }
}

// Even without any text the report lists the settings, with their defaults.
TEST(CheckFile, AFileThatCannotBeReadIsAnError) {
  const auto r = CheckFile(std::string(PLUMETER_TEST_DIR) + "/no/such/file.yaml");
  EXPECT_THAT(Summary(r), ElementsAre("error 0 "));
  EXPECT_THAT(r.diagnostics[0].message, HasSubstr("Failed to read config file: "));
  EXPECT_EQ(SettingOf(r, "port").value, "9052");
}

TEST(Render, StrictMakesWarningsErrors) {
  const auto r = CheckText("f.yaml", "prot: 9100\n");
  // The same report is counted and rendered both ways: strictness is an argument at output time
  // and is not stored in the report.
  EXPECT_EQ(CountErrors(r, false), 0);
  EXPECT_EQ(CountErrors(r, true), 1);
  const std::string plain = Render(r, false);
  EXPECT_THAT(plain, HasSubstr("f.yaml:1: warning: prot: names no setting"));
  // Allows any number of spaces after the name, so the width of the key column may change without
  // breaking the test.
  EXPECT_THAT(plain, ContainsRegex("\n  port +9052  \\(default\\)\n"));
  EXPECT_THAT(plain, HasSubstr("f.yaml: 0 errors, 1 warning\n"));
  EXPECT_THAT(Render(r, true), HasSubstr("f.yaml:1: error: prot: names no setting"));
}

TEST(ParseArgs, OptionsFilesAndUsageErrors) {
  // After `--`, a name starting with dashes is a file, and a lone `-` is accepted as a file too.
  auto a = ParseArgs({"--strict", "a.yaml", "--", "--b.yaml", "-"});
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->strict);
  EXPECT_THAT(a->files, ElementsAre("a.yaml", "--b.yaml", "-"));
  // Asking for help is valid without a file; the next two calls fail because they name none.
  EXPECT_TRUE(ParseArgs({"--help"}));
  EXPECT_FALSE(ParseArgs({}));
  EXPECT_FALSE(ParseArgs({"--strict"}));
  const auto bad = ParseArgs({"--strikt", "a.yaml"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown option --strikt");
}

}  // namespace
}  // namespace plumeter::check
