/*
 * Checks how command-line words become stored values, error lines, help or generated text. Most
 * tests run the option table from MakeApp inside the test process and judge the returned Outcome
 * together with the Values the options wrote to; the declaration tests build small applications of
 * their own. Between them the tables fix an order of precedence: a word that cannot be read beats
 * help, help beats a value that does not convert, and a generator such as --help-man acts as soon
 * as it is reached. The last fixture adds a temporary directory for "@file" words, whose lines are
 * read as further arguments.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "test_app.h"

namespace plumeter::cli {
namespace {

using namespace std::chrono_literals;
using testing::Defaults;
using ::testing::HasSubstr;
using testing::MakeApp;
using ::testing::StartsWith;
using testing::Values;

// Calls to Parse in one test share values_ but not the application, so a value set by one call is
// still there for the next.
class ParseTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("COLUMNS"); }
  Outcome Parse(const std::vector<std::string>& args) { return MakeApp(values_)->Parse(args); }
  Values values_;
};

// Each row edits a copy of the defaults. "-c=/tmp/a.yaml" keeps the "=", since a short option
// takes the rest of its word as it stands. Integers accept decimal notation and drop the fraction
// towards zero: 2.9 gives 2, -1.5 gives -1, and 1e-400 gives 0 instead of a range error.
TEST_F(ParseTest, AcceptedCommandLinesSetTheValues) {
  const struct {
    std::vector<std::string> args;
    std::function<void(Values&)> expect;  // changes from the defaults
  } cases[] = {
      {{}, [](Values&) {}},
      {{"--config=/tmp/a.yaml"}, [](Values& v) { v.config = "/tmp/a.yaml"; }},
      {{"--config", "/tmp/a.yaml"}, [](Values& v) { v.config = "/tmp/a.yaml"; }},
      {{"-c", "/tmp/a.yaml"}, [](Values& v) { v.config = "/tmp/a.yaml"; }},
      {{"-c/tmp/a.yaml"}, [](Values& v) { v.config = "/tmp/a.yaml"; }},
      {{"-c=/tmp/a.yaml"}, [](Values& v) { v.config = "=/tmp/a.yaml"; }},
      {{"--config="}, [](Values& v) { v.config = ""; }},
      {{"--config", ""}, [](Values& v) { v.config = ""; }},
      {{"--config=a=b"}, [](Values& v) { v.config = "a=b"; }},
      {{"--rate_limit_size=-5"}, [](Values& v) { v.rateLimitSize = -5; }},
      {{"--rate_limit_size=2.9"}, [](Values& v) { v.rateLimitSize = 2; }},
      {{"--rate_limit_size=1e3"}, [](Values& v) { v.rateLimitSize = 1000; }},
      {{"--rate_limit_size=-1.5"}, [](Values& v) { v.rateLimitSize = -1; }},
      {{"--rate_limit_size=.5"}, [](Values& v) { v.rateLimitSize = 0; }},
      {{"--rate_limit_size=1e-400"}, [](Values& v) { v.rateLimitSize = 0; }},
      {{"--rate_limit_size=-9223372036854775808"}, [](Values& v) { v.rateLimitSize = INT64_MIN; }},
      {{"--rate_limit_interval=1.5s"}, [](Values& v) { v.rateLimitInterval = 1500ms; }},
      {{"--rate_limit_interval", "2h45m"}, [](Values& v) { v.rateLimitInterval = 2h + 45min; }},
      {{"--rate_limit_interval=0"}, [](Values& v) { v.rateLimitInterval = 0s; }},
      {{"--insecure"}, [](Values& v) { v.insecure = true; }},
      {{"--no-insecure"}, [](Values&) {}},
      {{"--use_ratelimit", "--enable-default-prom-reg"},
       [](Values& v) { v.useRatelimit = v.enableDefaultPromReg = true; }},
      {{"-s", "http://x/"}, [](Values& v) { v.scrapeUri = "http://x/"; }},
      {{"--scrape_uri=-dash"}, [](Values& v) { v.scrapeUri = "-dash"; }},
      {{"--"}, [](Values&) {}},
      {{"--insecure", "--"}, [](Values& v) { v.insecure = true; }},
      // After "--" words are values, and an option still takes the next one.
      {{"--config", "--", "--x"}, [](Values& v) { v.config = "--x"; }},
  };
  for (const auto& c : cases) {
    // Fresh storage for each row, so that a value left by an earlier one cannot make a later one
    // pass.
    Values got;
    Outcome o = MakeApp(got)->Parse(c.args);
    EXPECT_FALSE(o.exit) << ::testing::PrintToString(c.args) << ": " << o.err;
    Values want = Defaults();
    c.expect(want);
    // Comparing the whole record also catches an option that wrote to a field it does not own.
    EXPECT_EQ(got, want) << ::testing::PrintToString(c.args);
  }
}

// A word that starts with "-" is not taken as a separate value, so "--rate_limit_size -5" fails
// where "--rate_limit_size=-5" is accepted above. Repetition is counted per option and not per
// spelling: "--scrape_uri=x -s y" is a repeat. "--no-" works on boolean options only, and an
// unknown short letter is reported as a whole UTF-8 character, not as its first byte.
TEST_F(ParseTest, RejectedCommandLinesPrintOneErrorLine) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--rate_limit_size", "-5"}, "expected argument for flag '--rate_limit_size'"},
      {{"--config"}, "expected argument for flag '--config'"},
      {{"-c"}, "expected argument for flag '-c'"},
      {{"-c", "--insecure"}, "expected argument for flag '-c'"},
      {{"--rate_limit_size=abc"}, "expected a number but got \"abc\""},
      {{"--rate_limit_size=0x10"}, "expected a number but got \"0x10\""},
      {{"--rate_limit_size="}, "expected a number but got \"\""},
      {{"--rate_limit_size=1e19"}, "number \"1e19\" is out of range for a 64-bit integer"},
      {{"--rate_limit_size=9223372036854775808"},
       "number \"9223372036854775808\" is out of range for a 64-bit integer"},
      {{"--rate_limit_size=1e999"}, "number \"1e999\" is out of range for a 64-bit integer"},
      {{"--rate_limit_size=inf"}, "number \"inf\" is not finite"},
      {{"--rate_limit_size=-Infinity"}, "number \"-Infinity\" is not finite"},
      {{"--rate_limit_size=NaN"}, "number \"NaN\" is not finite"},
      {{"--rate_limit_interval=10"}, "missing unit in duration \"10\""},
      {{"--insecure=true"}, "unexpected true"},
      {{"--insecure", "--no-insecure"}, "flag 'insecure' cannot be repeated"},
      {{"--no-config"}, "unknown long flag '--no-config'"},
      {{"--no-config=x"}, "unknown long flag '--no-config'"},
      {{"--bogus=1"}, "unknown long flag '--bogus'"},
      {{"--no-no-insecure"}, "unknown long flag '--no-no-insecure'"},
      {{"-x"}, "unknown short flag '-x'"},
      {{"-"}, "unknown short flag '-'"},
      {{"-\xc3\xa9"}, "unknown short flag '-\xc3\xa9'"},
      {{"-s", "x", "-s", "y"}, "flag 'scrape_uri' cannot be repeated"},
      {{"--scrape_uri=x", "-s", "y"}, "flag 'scrape_uri' cannot be repeated"},
      {{"foo"}, "unexpected foo"},
      {{"--", "foo"}, "unexpected foo"},
      {{"--", "--help"}, "unexpected --help"},
      {{"--help", "--bogus"}, "unknown long flag '--bogus'"},
      {{"-hs"}, "expected argument for flag '-s'"},  // a reading error beats help
      {{"-hx"}, "unknown short flag '-x'"},
      {{"--bogus", "--help-man"}, "unknown long flag '--bogus'"},
      {{"@"}, "expected @ file to expand arguments from"},
      {{"--config", "@"}, "expected @ file to expand arguments from"},
  };
  for (const auto& c : cases) {
    Outcome o = Parse(c.args);
    EXPECT_TRUE(o.exit) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o.status, 1) << ::testing::PrintToString(c.args);
    // Every message has the same frame, so the rows hold just the middle part. Comparing the full
    // text also proves that no usage text follows the error.
    EXPECT_EQ(o.err, "plumeter: error: " + c.message + ", try --help\n")
        << ::testing::PrintToString(c.args);
    EXPECT_EQ(o.out, "");
  }
}

// Words are read first and values converted later, with help in between. That is why "abc" for a
// number or a repeated --insecure does not stop help, while an unknown option in the table above
// does. "--no-help" asks for help too.
TEST_F(ParseTest, HelpGoesToStandardErrorAndWinsOverABadValue) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-h"},
           {"--help"},
           {"--no-help"},
           {"--rate_limit_size=abc", "--help"},
           {"--insecure", "--insecure", "-h"},
           {"-hc/x"},  // combined letters: -h, then -c with the value /x
       }) {
    Outcome o = Parse(args);
    EXPECT_TRUE(o.exit);
    EXPECT_EQ(o.status, 0) << ::testing::PrintToString(args);
    EXPECT_THAT(o.err, StartsWith("usage: plumeter [<flags>]\n")) << ::testing::PrintToString(args);
    EXPECT_EQ(o.out, "");
  }
}

// The fields keep their initial "" and 0 instead of the declared
// "/etc/velk-exporter/plumeter.yaml" and 100, so a request for help leaves the caller's variables
// untouched.
TEST_F(ParseTest, HelpSkipsDefaults) {
  Parse({"--help"});
  EXPECT_EQ(values_.config, "");
  EXPECT_EQ(values_.rateLimitSize, 0);
}

// A generator ends parsing when it is reached: "--help-man --bogus" succeeds, while "--bogus
// --help-man" is an error in the table above. Of several, the first one given prints and the rest
// are not looked at.
TEST_F(ParseTest, GeneratorsPrintToStandardOutputInCommandLineOrder) {
  Outcome man = Parse({"--help-man", "--bogus"});
  EXPECT_EQ(man.status, 0);
  EXPECT_THAT(man.out, StartsWith(".TH"));

  Outcome first = Parse({"--completion-script-zsh", "--help-man", "--help"});
  EXPECT_EQ(first.status, 0);
  EXPECT_THAT(first.out, StartsWith("#compdef plumeter\n"));
  EXPECT_EQ(first.err, "");

  // Unlike --help, the long form prints to standard output and leaves standard error empty.
  Outcome longHelp = Parse({"--help-long"});
  EXPECT_EQ(longHelp.status, 0);
  EXPECT_THAT(longHelp.out, StartsWith("usage: plumeter [<flags>]\n"));
  EXPECT_EQ(longHelp.err, "");
}

// A half-typed line is normally invalid. The repeated --insecure and the unknown --bogus would
// each be an error in ordinary parsing, but here they must not disturb the candidates.
TEST_F(ParseTest, CompletionIgnoresErrorsInTheOtherWords) {
  Outcome o = Parse({"--completion-bash", "--insecure", "--insecure", "--bogus", "--rate"});
  EXPECT_TRUE(o.exit);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_THAT(o.out, HasSubstr("--rate_limit_size\n"));
}

// Declaring an option reports nothing by itself; a clash surfaces as the Outcome of Parse.
TEST(Declaration, MistakesAreReportedWhenParsing) {
  bool a = false, b = false;
  Application twice("app");
  twice.Flag("x", "").Bool(&a);
  twice.Flag("x", "").Bool(&b);
  EXPECT_EQ(twice.Parse({}).err, "app: error: duplicate long flag --x, try --help\n");

  Application letters("app");
  letters.Flag("x", "").Short('v').Bool(&a);
  letters.Flag("y", "").Short('v').Bool(&b);
  EXPECT_EQ(letters.Parse({}).status, 1);
  // The second Parse on the same application must fail again: the mistake is not forgotten once
  // reported.
  EXPECT_EQ(letters.Parse({}).err, "app: error: duplicate short flag -v, try --help\n");
}

// A default goes through the same conversion as a value from the command line, but only when the
// option is absent. "--n=3" therefore succeeds although "lots" is still declared.
TEST(Declaration, BadDefaultIsAnError) {
  std::int64_t n = 0;
  Application app("app");
  app.Flag("n", "").Default("lots").Int64(&n);
  EXPECT_EQ(app.Parse({}).err, "app: error: expected a number but got \"lots\", try --help\n");
  EXPECT_EQ(app.Parse({"--n=3"}).exit, false);
  EXPECT_EQ(n, 3);
}

// Gives each test a directory of its own for argument files and removes it afterwards, with all
// its contents.
class ArgsFileTest : public ParseTest {
 protected:
  void SetUp() override {
    // Overriding SetUp replaces the one in ParseTest, so it has to be called by hand to clear
    // COLUMNS.
    ParseTest::SetUp();
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/cli_args_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Returns the full path, ready to be put after "@". Binary mode and a std::string keep carriage
  // returns and NUL bytes exactly as given.
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(ArgsFileTest, LinesBecomeWordsInPlace) {
  const std::string args = Write("args.txt", "--use_ratelimit\n--rate_limit_size=5\n");
  Outcome o = Parse({"@" + args});
  ASSERT_FALSE(o.exit) << o.err;
  EXPECT_TRUE(values_.useRatelimit);
  EXPECT_EQ(values_.rateLimitSize, 5);
}

// A line starting with "#" is skipped, so --insecure stays off. A carriage return before the line
// feed is dropped, an "@" line pulls in another file at that point, and the last line counts
// without a line feed.
TEST_F(ArgsFileTest, CommentsCarriageReturnsEmptyLinesAndNesting) {
  const std::string inner = Write("inner.txt", "# inner\r\n--scrape_uri\r\nhttp://in/\r\n");
  Write("outer.txt",
        "#--insecure\n--config\n\n@" + inner + "\n--rate_limit_interval\n2s");  // no last LF
  Outcome o = Parse({"@" + (dir_ / "outer.txt").string(), "--use_ratelimit"});
  ASSERT_FALSE(o.exit) << o.err;
  Values want = Defaults();
  want.config = "";  // the empty line is an empty word
  want.scrapeUri = "http://in/";
  want.rateLimitInterval = 2s;
  want.useRatelimit = true;
  EXPECT_EQ(values_, want);
}

// The final line feed ends the line and does not start an empty one. Otherwise --config would take
// an empty word, and "/x.yaml" would be left over.
TEST_F(ArgsFileTest, FileWordsAreReadBeforeTheWordsThatFollow) {
  const std::string f = Write("f.txt", "--config\n");
  EXPECT_EQ(Parse({"@" + f, "/x.yaml"}).exit, false);
  EXPECT_EQ(values_.config, "/x.yaml");
}

TEST_F(ArgsFileTest, Errors) {
  const std::string missing = (dir_ / "missing.txt").string();
  EXPECT_EQ(Parse({"@" + missing}).err, "plumeter: error: failed to open arguments file \"" +
                                            missing +
                                            "\": No such file or directory, try --help\n");

  // A directory can be opened but not read, so it gets the message for reading and not the one for
  // opening.
  EXPECT_EQ(Parse({"@" + dir_.string()}).err, "plumeter: error: failed to read arguments from \"" +
                                                  dir_.string() +
                                                  "\": Is a directory, try --help\n");

  // "--config=" is 9 bytes, so this line is exactly 65535 bytes long, the longest accepted. The
  // line feed is not counted.
  const std::string justFits = Write("fits.txt", "--config=" + std::string(65535 - 9, 'a') + "\n");
  EXPECT_FALSE(Parse({"@" + justFits}).exit);
  EXPECT_EQ(values_.config.size(), 65535u - 9);

  const std::string tooLong = Write("long.txt", "--insecure\n" + std::string(65536, 'a'));
  EXPECT_EQ(Parse({"@" + tooLong}).err, "plumeter: error: failed to read arguments from \"" +
                                            tooLong +
                                            "\": line 2 is 65536 bytes or longer, try --help\n");

  // A name with a NUL byte (only a file line can hold one) is refused, not cut: the file
  // under the cut name exists and would set --insecure.
  const std::string cut = Write("cut.txt", "--insecure\n");
  // The length is given because the text starts with a NUL byte, at which a plain C string would
  // end.
  const std::string nul = Write("nul.txt", "@" + cut + std::string("\0x", 2) + "\n");
  EXPECT_EQ(Parse({"@" + nul}).err, "plumeter: error: failed to open arguments file \"" + cut +
                                        "\\x00x\": invalid argument, try --help\n");
  EXPECT_FALSE(values_.insecure);

  // A file that names itself ends in an error rather than looping.
  const std::string self = (dir_ / "self.txt").string();
  // Two references per level mean that the expansion has to stop at the first error; carrying on
  // would double the work with every level.
  Write("self.txt", "@" + self + "\n@" + self + "\n");
  Outcome loop = Parse({"@" + self});
  EXPECT_EQ(loop.status, 1);
  EXPECT_THAT(loop.err, HasSubstr("nested too deeply"));

  // Words after "--" are values, also "@" words.
  EXPECT_EQ(Parse({"--", "@" + missing}).err,
            "plumeter: error: unexpected @" + missing + ", try --help\n");
  // A broken file in value position reports the file, not a missing value.
  EXPECT_THAT(Parse({"--config", "@" + missing}).err, HasSubstr("failed to open arguments file"));
}

}  // namespace
}  // namespace plumeter::cli
