// What the built-in options print: usage text, manual page, completion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_app.h"

namespace plumeter::cli {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Compared character for character, including the blank line at the end. Help text starts after 33
// columns: the widest entry that shares its line with its help takes 31, and two spaces follow.
// That leaves 47 columns at width 80, so "Show context-sensitive help (also try" (37) fits, but
// adding " --help-long" (12) would not. Longer entries, such as --config with its default path,
// put their help on the next line.
constexpr const char* kUsage80 = R"(usage: plumeter [<flags>]

Flags:
  -h, --help                     Show context-sensitive help (also try
                                 --help-long and --help-man).
  -s, --scrape_uri=SCRAPE_URI    Scrape URI
      --insecure                 Ignore server certificate if using https,
                                 Default: false.
  -c, --config="/etc/velk-exporter/plumeter.yaml"
                                 Configuration file
      --fluentd_scrape_uri="http://127.0.0.1:24220/api/plugins.json"
                                 Scrape URI
      --rate_limit_interval=1s   rate limit interval
      --rate_limit_size=100      rate limit size
      --use_ratelimit            use rate limit
      --enable-default-prom-reg  enable default prom reg

)";

// With 87 columns for help nothing needs wrapping. The help of --config still starts on a new
// line, because the length of the entry decides that and not the width of the output.
constexpr const char* kUsage120 = R"(usage: plumeter [<flags>]

Flags:
  -h, --help                     Show context-sensitive help (also try --help-long and --help-man).
  -s, --scrape_uri=SCRAPE_URI    Scrape URI
      --insecure                 Ignore server certificate if using https, Default: false.
  -c, --config="/etc/velk-exporter/plumeter.yaml"
                                 Configuration file
      --fluentd_scrape_uri="http://127.0.0.1:24220/api/plugins.json"
                                 Scrape URI
      --rate_limit_interval=1s   rate limit interval
      --rate_limit_size=100      rate limit size
      --use_ratelimit            use rate limit
      --enable-default-prom-reg  enable default prom reg

)";

// Eight columns of help text after the help column.
constexpr const char* kUsageNarrow41 = R"(usage: plumeter [<flags>]

Flags:
  -h, --help                     Show
                                 context-sensitive
                                 help
                                 (also
                                 try
                                 --help-long
                                 and
                                 --help-man).
  -s, --scrape_uri=SCRAPE_URI    Scrape
                                 URI
      --insecure                 Ignore
                                 server
                                 certificate
                                 if using
                                 https,
                                 Default:
                                 false.
  -c, --config="/etc/velk-exporter/plumeter.yaml"
                                 Configuration
                                 file
      --fluentd_scrape_uri="http://127.0.0.1:24220/api/plugins.json"
                                 Scrape
                                 URI
      --rate_limit_interval=1s   rate
                                 limit
                                 interval
      --rate_limit_size=100      rate
                                 limit
                                 size
      --use_ratelimit            use rate
                                 limit
      --enable-default-prom-reg  enable
                                 default
                                 prom reg

)";

// Expected whenever fewer columns remain than any pair of words needs. It differs from the text
// for width 41 in three places, "if using", "use rate" and "prom reg", each exactly eight columns
// wide. Words are not cut, however little room there is.
constexpr const char* kUsageOneWordPerLine = R"(usage: plumeter [<flags>]

Flags:
  -h, --help                     Show
                                 context-sensitive
                                 help
                                 (also
                                 try
                                 --help-long
                                 and
                                 --help-man).
  -s, --scrape_uri=SCRAPE_URI    Scrape
                                 URI
      --insecure                 Ignore
                                 server
                                 certificate
                                 if
                                 using
                                 https,
                                 Default:
                                 false.
  -c, --config="/etc/velk-exporter/plumeter.yaml"
                                 Configuration
                                 file
      --fluentd_scrape_uri="http://127.0.0.1:24220/api/plugins.json"
                                 Scrape
                                 URI
      --rate_limit_interval=1s   rate
                                 limit
                                 interval
      --rate_limit_size=100      rate
                                 limit
                                 size
      --use_ratelimit            use
                                 rate
                                 limit
      --enable-default-prom-reg  enable
                                 default
                                 prom
                                 reg

)";

// COLUMNS belongs to the whole process, so it is cleared before each test, to shut out the
// caller's environment, and again afterwards, to keep one test's value from reaching the next.
class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("COLUMNS"); }
  void TearDown() override { unsetenv("COLUMNS"); }
  // A width of 0 means that the stream is not a terminal.
  Outcome Parse(const std::vector<std::string>& args, int outWidth = 0, int errWidth = 0) {
    // Builds a new application for each call, so one test can parse several times. Within this
    // namespace `testing` is the project's own helper namespace, which is why GoogleTest names are
    // written with a leading `::`.
    return testing::MakeApp(values_)->Parse(args, outWidth, errWidth);
  }
  testing::Values values_;
};

// Each option measures the stream it writes to. --help-long writes to standard output and gets its
// 120 columns; --help writes to standard error, which has no width here, and falls back to 80.
TEST_F(OutputTest, HelpLongMeasuresStandardOutputAndHelpStandardError) {
  EXPECT_EQ(Parse({"--help-long"}, 120, 0).out, kUsage120);
  EXPECT_EQ(Parse({"--help"}, 120, 0).err, kUsage80);
}

struct WidthCase {
  const char* columns;  // nullptr: COLUMNS unset
  int stderrWidth;      // 0: not a terminal
  const char* usage;
};

TEST_F(OutputTest, OutputWidthFromColumnsTerminalOrDefault) {
  // COLUMNS and the terminal width differ in the rows that set both, so the usage text shows which
  // of them was used. 2147483648 is 2^31: cut to 32 signed bits it would turn negative and give
  // one word per line instead of the wide text.
  const WidthCase cases[] = {
      {nullptr, 0, kUsage80},
      {nullptr, 120, kUsage120},
      // An integer COLUMNS wins over the terminal, however it is written within 64 bits.
      {"120", 80, kUsage120},
      {"+120", 80, kUsage120},
      {"000120", 80, kUsage120},
      {"2147483648", 80, kUsage120},
      {"9223372036854775807", 80, kUsage120},
      // Beyond 64 bits it is no integer: the terminal decides (saturating would not).
      {"9223372036854775808", 80, kUsage80},
      {"-9223372036854775809", 80, kUsage80},
      // Not integers.
      {"wide", 120, kUsage120},
      {"120x", 120, kUsage120},
      {" 120", 120, kUsage120},
      {"", 120, kUsage120},
      {"+", 120, kUsage120},
      {"-", 120, kUsage120},
      {"+-5", 120, kUsage120},
      {"1e3", 120, kUsage120},
      {"0x78", 120, kUsage120},
      // Too narrow for any help after the first column, zero and below alike.
      {"41", 120, kUsageNarrow41},
      {"34", 120, kUsageOneWordPerLine},
      {"10", 120, kUsageOneWordPerLine},
      {"1", 120, kUsageOneWordPerLine},
      {"0", 120, kUsageOneWordPerLine},
      {"-5", 120, kUsageOneWordPerLine},
      {"-9223372036854775808", 120, kUsageOneWordPerLine},
  };
  for (const auto& c : cases) {
    // The variable outlives a row, so each row either overwrites it, which the final 1 asks for,
    // or removes it.
    if (c.columns) {
      setenv("COLUMNS", c.columns, 1);
    } else {
      unsetenv("COLUMNS");
    }
    // Only standard error gets a width, since -h prints there.
    EXPECT_EQ(Parse({"-h"}, 0, c.stderrWidth).err, c.usage)
        << "COLUMNS=" << (c.columns ? c.columns : "(unset)") << " terminal " << c.stderrWidth;
  }
}

// With no short letters, entries start after 2 columns instead of 6. The widest, "
// --every=1m30s", takes 15, so help starts after 17. A flag with a default shows it as the value;
// one without shows its own name in capitals, as in PATH.
TEST(Usage, WithoutShortLettersThereIsNoIndentForThem) {
  std::string path;
  std::chrono::nanoseconds every{0};
  Application app("tool");
  app.Flag("path", "Where to look.").String(&path);
  app.Flag("every", "How often.").Default("1m30s").Duration(&every);
  // The hidden flag must leave no trace in the text, neither a line nor an effect on the column
  // width.
  app.Flag("secret", "Not shown.").Hidden().String(&path);
  EXPECT_EQ(app.Parse({"--help"}).err, R"(usage: tool [<flags>]

Flags:
  --help         Show context-sensitive help (also try --help-long and
                 --help-man).
  --path=PATH    Where to look.
  --every=1m30s  How often.

)");
}

TEST_F(OutputTest, ManPageHasTheSectionsAndTheOptions) {
  const std::string page = Parse({"--help-man"}).out;
  EXPECT_THAT(page, StartsWith(".TH \"plumeter\" 1\n"));
  for (const char* heading : {".SH \"NAME\"\nplumeter\n", ".SH \"SYNOPSIS\"\n",
                              ".SH \"DESCRIPTION\"\n", ".SH \"OPTIONS\"\n"}) {
    EXPECT_THAT(page, HasSubstr(heading));
  }
  // In the page source `\fB` switches to bold and `\fR` back to roman.
  EXPECT_THAT(page, HasSubstr("\\fBplumeter [<flags>]\\fR\n"));
  // Hyphens are written `\-`, roff's minus sign, even inside the default path; a bare one may be
  // typeset as a different character.
  EXPECT_THAT(page,
              HasSubstr(".TP\n\\fB\\-c, \\-\\-config=\"/etc/velk\\-exporter/plumeter.yaml\"\\fR\n"
                        "Configuration file\n"));
  // A boolean flag shows no value after its name.
  EXPECT_THAT(page, HasSubstr(".TP\n\\fB\\-\\-insecure\\fR\n"));
  // The help of --help mentions --help-long, so searching for the name alone could hit that
  // sentence. The closing font switch ties the pattern to an option heading.
  EXPECT_THAT(page, ::testing::Not(HasSubstr("help\\-long\\fR")));  // hidden
}

// Complements the test of the page source by running the real formatter, and is skipped where none
// is installed.
TEST_F(OutputTest, ManPageRendersWithMan) {
  if (std::system("command -v man >/dev/null 2>&1") != 0) GTEST_SKIP() << "man is not installed";
  const auto file = std::filesystem::temp_directory_path() / "cli_test_page.1";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before man opens it.
  std::ofstream(file) << Parse({"--help-man"}).out;
  // Fixes the width so that the layout does not depend on the caller's terminal. Error output
  // joins the captured text, so it appears in the message if the command fails.
  const std::string command = "MANWIDTH=80 man -l " + file.string() + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string rendered;
  std::array<char, 4096> buf;
  // Reads to the end before pclose, so that man is not stopped by a full or closed pipe while
  // still writing.
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe))
    rendered.append(buf.data(), n);
  EXPECT_EQ(pclose(pipe), 0) << rendered;
  std::filesystem::remove(file);
  // The option name with its dashes shows that the escaped hyphens come out as plain ones that can
  // be searched and copied.
  for (const char* text : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "plumeter [<flags>]",
                           "--rate_limit_interval=1s", "Configuration file"}) {
    EXPECT_THAT(rendered, HasSubstr(text));
  }
}

TEST_F(OutputTest, CompletionCandidates) {
  // The full list is expected even for a typed prefix such as `--rate`, because the program does
  // not filter: narrowing the list is left to the shell script, which the bash test below runs.
  // Hidden options are absent.
  const std::string all =
      "--help\n--scrape_uri\n--insecure\n--config\n--fluentd_scrape_uri\n"
      "--rate_limit_interval\n--rate_limit_size\n--use_ratelimit\n--enable-default-prom-reg\n";
  // The last word is the one being completed, and an empty last word means the cursor stands after
  // a space.
  const struct {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{"--"}, all},
      {{"--rate"}, all},
      {{"--insecure", "--co"}, all},
      {{"--con", ""}, all},      // the word before is an unfinished option
      {{"--config"}, ""},        // a whole name: nothing more to offer
      {{"--config", ""}, ""},    // its value: left to the shell
      {{"--help-man", ""}, ""},  // hidden names count as names
      {{"-c", ""}, ""},
      {{"foo"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--completion-bash"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    Outcome o = Parse(args);
    // Completion ends the program with status 0 even when the words would not parse, as with the
    // unfinished `--con`.
    EXPECT_TRUE(o.exit);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, c.want) << ::testing::PrintToString(c.words);
  }
}

// Runs a shell command; returns its exit status and what it printed on standard output.
std::pair<int, std::string> RunShell(const std::string& command) {
  // popen connects only standard output, so a command that needs its error output captured must
  // redirect it itself.
  std::FILE* pipe = popen(command.c_str(), "r");
  // A real exit status is never negative, so -1 cannot be mistaken for one.
  if (!pipe) return {-1, ""};
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  // pclose returns a wait status, not an exit code, so it has to be unpacked; a command killed by
  // a signal also gives -1.
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Program, ExitStatusStreamsAndName) {
  const std::string program = CLI_TEST_PROGRAM;
  // Size is not given, so 100 shows that the default reached the variable.
  EXPECT_EQ(RunShell(program + " --insecure -c /a 2>/dev/null"),
            std::make_pair(0, std::string("config=/a size=100 insecure=1\n")));
  // The order of the redirections matters: standard error is first pointed at the pipe, and then
  // standard output is discarded. The other way round, both would be lost.
  EXPECT_EQ(RunShell(program + " --bogus 2>&1 >/dev/null"),
            std::make_pair(1, std::string("cli_test_program: error: unknown long flag '--bogus', "
                                          "try --help\n")));
  // Sets a width in the command itself, so that the caller's COLUMNS has no influence.
  auto [status, help] = RunShell("COLUMNS=100 " + program + " -h 2>&1 >/dev/null");
  EXPECT_EQ(status, 0);
  EXPECT_THAT(help, StartsWith("usage: cli_test_program [<flags>]\n\nFlags:\n  -h, --help"));
  // Help must leave standard output empty, so that a pipeline reading it gets no usage text.
  EXPECT_EQ(RunShell(program + " -h 2>/dev/null").second, "");
}

// Drives the generated script in a real bash by filling in the variables that bash sets for a
// completion function and then printing the answer.
TEST(Program, BashCompletionScriptCompletes) {
  if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
  const std::string program = CLI_TEST_PROGRAM;
  const auto script = std::filesystem::temp_directory_path() / "cli_test_completion.bash";
  auto [status, text] = RunShell(program + " --completion-script-bash");
  // Without a script the steps below mean nothing, so the test stops here.
  ASSERT_EQ(status, 0);
  // The temporary stream closes the file at once, before bash sources it.
  std::ofstream(script) << text;

  // cword counts from the program name at index 0, so 1 is the first argument. The words are
  // pasted into a single-quoted shell string and must not contain a single quote; an empty word is
  // passed as two double quotes.
  auto complete = [&](const std::string& words, int cword) {
    // The program's start-up line on standard error must not reach the terminal.
    const std::string command = "CLI_TEST_PROGRAM_NOISE=1 bash -c 'source " + script.string() +
                                "; COMP_WORDS=(" + program + " " + words +
                                "); COMP_CWORD=" + std::to_string(cword) +
                                "; _cli_test_program_bash_autocomplete; printf \"%s\\n\" "
                                "\"${COMPREPLY[@]}\"' 2>&1";
    // The final redirection in the command merges error output into the result, so a leaked
    // start-up line would break the exact comparisons below.
    return RunShell(command).second;
  };
  // The script narrows the list to the names that begin with the typed word.
  EXPECT_EQ(complete("--ra", 1), "--rate_limit_size\n");
  EXPECT_EQ(complete("--insecure --c", 2), "--config\n");
  // --help comes first, and the program's own flags follow in the order of their declaration.
  EXPECT_EQ(complete("--", 1), "--help\n--config\n--rate_limit_size\n--insecure\n");
  // printf runs its format once even without arguments, so an empty reply prints a single newline.
  EXPECT_EQ(complete("--config \"\"", 2), "\n");  // the value is left to the shell: nothing
  // With `-o default`, bash falls back to file name completion when the function offers nothing,
  // which is how option values get completed.
  EXPECT_THAT(text, HasSubstr("complete -F _cli_test_program_bash_autocomplete -o default "
                              "'cli_test_program'"));

  auto [zshStatus, zsh] = RunShell(program + " --completion-script-zsh");
  EXPECT_EQ(zshStatus, 0);
  // zsh looks for the `#compdef` tag on the first line of a completion file, so nothing may come
  // before it.
  EXPECT_THAT(zsh, StartsWith("#compdef cli_test_program\n"));
  EXPECT_THAT(zsh, HasSubstr("bashcompinit"));
  // "bashcompinit" itself ends in "compinit", so a plain substring search would always hit. The
  // pattern asks for a start of text or a character other than a lower-case letter before the
  // name, and so finds a separate call only.
  EXPECT_THAT(zsh, Not(ContainsRegex("(^|[^a-z])compinit")));
  // The zsh script contains the bash script unchanged, so a change to the bash one reaches both
  // shells.
  EXPECT_THAT(zsh, HasSubstr(text));
  std::filesystem::remove(script);
}

}  // namespace
}  // namespace plumeter::cli
