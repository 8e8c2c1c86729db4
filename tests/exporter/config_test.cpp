/*
 * Checks how YAML text and files turn into a Config, a Settings or a web config file name, and
 * which errors and log lines come with them. The larger tests are tables: a row holds input and
 * the wanted outcome, and a loop runs the function under test on each row. The parsers take
 * strings directly, while LoadConfig and UnpackFile are given fixtures, temporary files or a
 * socket path. SameConfig and SameSettings do the record comparisons, and PrintTo makes their
 * failures readable. SameConfig skips the Fluentd section, so that section has its own test.
 */
#include "exporter/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>

#include "logger/logger.h"

namespace plumeter {
namespace logger {
// GoogleTest finds PrintTo by argument-dependent lookup, so each overload must sit in the
// namespace of the type it prints; without one, a failed match would show raw bytes. MaxAge
// appears as its count, so 168h reads 604800000000000ns.
void PrintTo(const Config& c, std::ostream* os) {
  *os << "{" << c.Level << ", " << c.LogPath << ", " << c.MaxSize << ", " << c.MaxAge.count()
      << "ns}";
}
}  // namespace logger
namespace config {
void PrintTo(const Settings& s, std::ostream* os) {
  *os << "{" << s.ScrapeUri << ", " << s.Insecure << "}";
}
}  // namespace config
namespace exporter {
void PrintTo(const Config& c, std::ostream* os) {
  *os << "{";
  logger::PrintTo(c.Logging, os);
  *os << ", " << c.Address << ", " << c.Port << ", " << c.MetricsPath << "}";
}

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// std::tie holds references, so c must outlive the result. A field added to logger::Config goes
// unchecked until it is listed here.
auto Tie(const logger::Config& c) { return std::tie(c.Level, c.LogPath, c.MaxSize, c.MaxAge); }

MATCHER_P(SameConfig, want, "") {
  return Tie(arg.Logging) == Tie(want.Logging) && arg.Address == want.Address &&
         arg.Port == want.Port && arg.MetricsPath == want.MetricsPath;
}
MATCHER_P(SameSettings, want, "") {
  return arg.ScrapeUri == want.ScrapeUri && arg.Insecure == want.Insecure;
}

// The defaults with one change.
Config Defaults(const std::function<void(Config&)>& change = [](Config&) {}) {
  Config c = DefaultConfig();
  change(c);
  return c;
}

std::string Fixture(const std::string& name) {
  return std::string(PLUMETER_TEST_DIR) + "/fixtures/config/" + name;
}

// Spells the defaults out as literals. Other tests take them from DefaultConfig() through
// Defaults(), so a changed built-in value would shift both sides of those comparisons and go
// unseen.
TEST(DefaultConfig, BuiltInValues) {
  const Config& d = DefaultConfig();
  EXPECT_EQ(d.Logging.Level, "debug");
  EXPECT_EQ(d.Logging.LogPath, "/var/log/plumeter.log");
  EXPECT_EQ(d.Logging.MaxSize, "10MB");
  EXPECT_EQ(d.Logging.MaxAge, 168h);
  EXPECT_EQ(d.Address, "127.0.0.1");
  EXPECT_EQ(d.Port, 9052);
  EXPECT_EQ(d.MetricsPath, "/metrics");
}

// Callers supply the line breaks between several mismatches and add none after the last, because
// the whole message is compared exactly.
std::string Mismatch(const std::string& lines) { return "yaml: unmarshal errors:\n" + lines; }

TEST(ParseConfig, DecodesOverTheDefaults) {
  // The expected result of a null document, unlike a text holding just a comment, which leaves the
  // defaults. Fluentd is not compared here; it keeps its defaults even for a null document.
  const Config empty{};
  const struct {
    std::string text;
    Config want;
    std::string error;  // empty: none
  } cases[] = {
      // Partial files change only what they name, field by field inside log.
      {"port: 9100\n", Defaults([](Config& c) { c.Port = 9100; }), ""},
      {"log:\n  level: info\n", Defaults([](Config& c) { c.Logging.Level = "info"; }), ""},
      {"", Defaults(), ""},
      {"# nothing\n\n", Defaults(), ""},
      // Null empties a field, and the whole logging record for log.
      {"log:\n", Defaults([](Config& c) { c.Logging = {}; }), ""},
      {"log: ~\nport: 1\n", Defaults([](Config& c) { c.Logging = {}, c.Port = 1; }), ""},
      {"log: {level: NULL}\nport: null\nmetricsPath: Null\n",
       Defaults([](Config& c) { c.Logging.Level = "", c.Port = 0, c.MetricsPath = ""; }), ""},
      // A null document empties everything.
      {"---\n", empty, ""},
      {"~\n", empty, ""},
      {"--- null\n", empty, ""},
      // Later duplicates win; unknown keys and the other record's keys are ignored; keys are
      // case-sensitive.
      {"port: 1\nport: 2\n", Defaults([](Config& c) { c.Port = 2; }), ""},
      {"scrape_uri: x\ninsecure: true\nfoo: {bar: [1]}\nlog: {nope: 1}\nPort: 1\nmetricspath: /x\n",
       Defaults(), ""},
      {"\"port\": 9100\n'metricsPath': /m\n",
       Defaults([](Config& c) { c.Port = 9100, c.MetricsPath = "/m"; }), ""},
      // Only the first document.
      {"port: 1\n---\nport: 2\n", Defaults([](Config& c) { c.Port = 1; }), ""},
      // Text fields take any scalar as written.
      {"log:\n  max_size: 10\n  level: yes\naddress: 0x1F\nmetricsPath: 1.50\n",
       Defaults([](Config& c) {
         // For max_age, yes is a !!bool, and for port, 0x10 is 16, but text fields keep the source
         // spelling, so 1.50 does not lose its zero.
         c.Logging.MaxSize = "10", c.Logging.Level = "yes", c.Address = "0x1F",
         c.MetricsPath = "1.50";
       }),
       ""},
      {"address: |\n  multi\n  line\n", Defaults([](Config& c) { c.Address = "multi\nline\n"; }),
       ""},
      // Integer notations and floats truncated toward zero.
      {"port: 0x10\n", Defaults([](Config& c) { c.Port = 16; }), ""},
      {"port: 0o10\n", Defaults([](Config& c) { c.Port = 8; }), ""},
      {"port: 010\n", Defaults([](Config& c) { c.Port = 8; }), ""},
      {"port: 0b11\n", Defaults([](Config& c) { c.Port = 3; }), ""},
      {"port: +9_100\n", Defaults([](Config& c) { c.Port = 9100; }), ""},
      {"port: 9100.9\n", Defaults([](Config& c) { c.Port = 9100; }), ""},
      {"port: -1.9\n", Defaults([](Config& c) { c.Port = -1; }), ""},
      {"port: 1e3\n", Defaults([](Config& c) { c.Port = 1000; }), ""},
      // Durations: text in the duration syntax, numbers are nanoseconds.
      {"log:\n  max_age: 2h\n", Defaults([](Config& c) { c.Logging.MaxAge = 2h; }), ""},
      {"log:\n  max_age: '30m'\n", Defaults([](Config& c) { c.Logging.MaxAge = 30min; }), ""},
      {"log:\n  max_age: 7200\n", Defaults([](Config& c) { c.Logging.MaxAge = 7200ns; }), ""},
      {"log:\n  max_age: 1.9\n", Defaults([](Config& c) { c.Logging.MaxAge = 1ns; }), ""},
      {"log:\n  max_age: ~\n", Defaults([](Config& c) { c.Logging.MaxAge = 0ns; }), ""},
      // Anchors, aliases and merge keys.
      {"base: &b {port: 9100, address: 0.0.0.0}\n<<: *b\naddress: 10.0.0.1\n",
       Defaults([](Config& c) { c.Port = 9100, c.Address = "10.0.0.1"; }), ""},
      {"common: &l {level: warn, max_size: 1MB}\nlog:\n  <<: *l\n  level: info\n",
       Defaults([](Config& c) { c.Logging.Level = "info", c.Logging.MaxSize = "1MB"; }), ""},
      // Type mismatches keep their field; everything else applies.
      {"port: abc\naddress: 0.0.0.0\n", Defaults([](Config& c) { c.Address = "0.0.0.0"; }),
       Mismatch("  line 1: cannot unmarshal !!str `abc` into int64")},
      {"port: \"9100\"\n", Defaults(),
       Mismatch("  line 1: cannot unmarshal !!str `9100` into int64")},
      {"port: true\n", Defaults(), Mismatch("  line 1: cannot unmarshal !!bool `true` into int64")},
      {"port: .inf\n", Defaults(),
       Mismatch("  line 1: cannot unmarshal !!float `.inf` into int64")},
      {"port: 9223372036854775808\n", Defaults(),
       Mismatch("  line 1: cannot unmarshal !!int `9223372...` into int64")},
      {"port: [1]\n", Defaults(), Mismatch("  line 1: cannot unmarshal !!seq into int64")},
      {"address:\n  a: 1\n", Defaults(), Mismatch("  line 2: cannot unmarshal !!map into string")},
      {"log:\n  max_age: 2 hours\n  level: info\n",
       Defaults([](Config& c) { c.Logging.Level = "info"; }),
       Mismatch("  line 2: cannot unmarshal !!str `2 hours` into duration")},
      {"log:\n  max_age: yes\n", Defaults(),
       Mismatch("  line 2: cannot unmarshal !!bool `yes` into duration")},
      {"log: abc\nport: 1\n", Defaults([](Config& c) { c.Port = 1; }),
       Mismatch("  line 1: cannot unmarshal !!str `abc` into logger.Config")},
      {"log: [level]\n", Defaults(),
       Mismatch("  line 1: cannot unmarshal !!seq into logger.Config")},
      {"port: x\nlog:\n  max_age: 5\n  level: [a]\naddress: ''\n",
       Defaults([](Config& c) { c.Logging.MaxAge = 5ns, c.Address = ""; }),
       Mismatch("  line 1: cannot unmarshal !!str `x` into int64\n"
                "  line 4: cannot unmarshal !!seq into string")},
      {"hello\n", Defaults(),
       Mismatch("  line 1: cannot unmarshal !!str `hello` into exporter.Config")},
      {"- port\n", Defaults(), Mismatch("  line 1: cannot unmarshal !!seq into exporter.Config")},
      // Syntax errors change nothing.
      {"port: 9100\naddress: [\n", Defaults(), "yaml: line 3: did not find expected node content"},
      {"port: 9100\n address: x\n", Defaults(),
       "yaml: line 2: mapping values are not allowed in this context"},
  };
  for (const auto& c : cases) {
    // Each row needs a fresh copy of the defaults: ParseConfig changes just the fields the text
    // names, so values from an earlier row would otherwise remain.
    Config got = DefaultConfig();
    const auto err = ParseConfig(c.text, got);
    EXPECT_EQ(err ? "" : err.error().message(), c.error) << c.text;
    EXPECT_THAT(got, SameConfig(c.want)) << c.text;
  }
}

// The outcome for broken YAML depends on the key: without web_config_file it is a success with no
// name, with it an error. The value must be text, so a quoted "123" is accepted and a bare 123 is
// refused with its line number. The key does not count when nested under log.
TEST(ParseWebConfigFile, TextOnlyAndNeverTheDefaultOnError) {
  const struct {
    std::string text;
    std::string want;  // the file name, or the error's part
    bool ok;
  } cases[] = {
      {"port: 1\n", "", true},
      {"port: [broken\n", "", true},  // no key: the old fallbacks apply
      {"web_config_file: /etc/web.yml\n", "/etc/web.yml", true},
      {"web_config_file: \"123\"\n", "123", true},
      {"web_config_file:\n", "", true},
      {"web_config_file: ''\n", "", true},
      {"log:\n  web_config_file: 1\n", "", true},
      {"web_config_file: 123\n", "line 1: web_config_file must be a file name", false},
      {"web_config_file: true\n", "must be a file name", false},
      {"web_config_file: [a.yml]\n", "must be a file name", false},
      {"port: 1\nweb_config_file: {a: b}\n", "line 2: web_config_file must be", false},
      {"web_config_file: /etc/web.yml\nport: [\n", "does not parse", false},
  };
  for (const auto& c : cases) {
    auto got = ParseWebConfigFile(c.text);
    // Must stop on a mismatch, because the branches below read either the value or the error, and
    // only one of them exists. A failed ASSERT leaves the whole test, so later rows do not run.
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      EXPECT_THAT(got.error().message(), HasSubstr(c.want)) << c.text;
    }
  }
}

// Differs from ParseConfig for text without a document: a lone comment gives the error EOF here. A
// bare --- is a null document and succeeds. After a mismatch the remaining keys still apply:
// insecure: 1 fails, yet scrape_uri becomes u.
TEST(DecodeSettings, StreamingDecode) {
  const struct {
    std::string text;
    config::Settings want;
    std::string error;
  } cases[] = {
      {"scrape_uri: x\ninsecure: true\n", {"x", true}, ""},
      {"insecure: yes\n", {"", true}, ""},
      {"insecure: Off\nscrape_uri: ~\n", {"", false}, ""},
      // The main record's keys are not this record's concern, mismatched or not.
      {"log: abc\nport: abc\naddress: [1]\n", {}, ""},
      {"", {}, "EOF"},
      {"\n# comment only\n", {}, "EOF"},
      {"---\n", {}, ""},
      {"insecure: 'true'\n", {}, Mismatch("  line 1: cannot unmarshal !!str `true` into bool")},
      {"insecure: 1\nscrape_uri: u\n",
       {"u", false},
       Mismatch("  line 1: cannot unmarshal !!int `1` into bool")},
      {"insecure: true\nscrape_uri: [a]\n",
       {"", true},
       Mismatch("  line 2: cannot unmarshal !!seq into string")},
      {"scrape_uri: {\n", {}, "yaml: line 2: did not find expected node content"},
  };
  for (const auto& c : cases) {
    config::Settings got;
    const auto err = DecodeSettings(c.text, got);
    EXPECT_EQ(err ? "" : err.error().message(), c.error) << c.text;
    EXPECT_THAT(got, SameSettings(c.want)) << c.text;
  }
}

// Runs f with the logger in its start-up configuration and returns what it wrote.
template <class F>
std::string StartupLog(F f) {
  // Runs before the capture starts, so anything it writes itself stays out of the returned text.
  logger::InitDefaultLog();
  ::testing::internal::CaptureStderr();
  // GoogleTest allows one stderr capture at a time, so f must not call StartupLog itself. The
  // result of f is discarded; a caller that needs a status stores it in a captured variable.
  f();
  return ::testing::internal::GetCapturedStderr();
}

TEST(LoadConfig, ReadsTheFileOverTheDefaults) {
  Config cfg = DefaultConfig();
  const std::string path = Fixture("full.yaml");
  const auto log = StartupLog([&] { LoadConfig(path, cfg); });
  EXPECT_THAT(log, HasSubstr("Loaded config file from: " + path));
  EXPECT_THAT(log, HasSubstr("CommonConfig file loaded"));
  EXPECT_THAT(log, Not(HasSubstr("Use default config")));
  // The braces fill the fields by position: Logging, then Address, Port and MetricsPath. Each
  // value differs from its default, so a key that was not read would show.
  EXPECT_THAT(cfg, SameConfig(Config{
                       {"info", "/tmp/plumeter-test.log", "5MB", 24h}, "0.0.0.0", 9100, "/prom"}));
}

TEST(LoadConfig, FailuresFallBackToDefaults) {
  const struct {
    std::string path;
    std::string logged;
    std::string logged_too;
    // Falling back is not a full reset: in the mismatch row the address from the file stays,
    // although the log says "Use default config", and the port keeps its default of 9052.
    Config want;
  } cases[] = {
      {Fixture("missing.yaml"),
       "Failed to read config file: open " + Fixture("missing.yaml") +
           ": No such file or directory",
       "", Defaults()},
      {Fixture(""), "Failed to read config file: read " + Fixture("") + ": Is a directory", "",
       Defaults()},
      {Fixture("port_abc.yaml"),
       // The line break inside the message is the logger's to render; check both halves.
       "Failed to parse config file: yaml: unmarshal errors:",
       "line 1: cannot unmarshal !!str `abc` into int64",
       Defaults([](Config& c) { c.Address = "0.0.0.0"; })},
  };
  for (const auto& c : cases) {
    Config cfg = DefaultConfig();
    const auto log = StartupLog([&] { LoadConfig(c.path, cfg); });
    EXPECT_THAT(log, HasSubstr(c.logged)) << c.path;
    EXPECT_THAT(log, HasSubstr(c.logged_too)) << c.path;
    EXPECT_THAT(log, HasSubstr("Use default config")) << c.path;
    EXPECT_THAT(log, Not(HasSubstr("CommonConfig file loaded"))) << c.path;
    EXPECT_THAT(cfg, SameConfig(c.want)) << c.path;
  }
}

// The two readers treat the same fixture differently: LoadConfig counts it as loaded and keeps the
// defaults, while UnpackFile returns an error. A change to shared reading code has to preserve
// both.
TEST(LoadConfig, EmptyFileLoadsAndUnpackSaysEOF) {
  Config cfg = DefaultConfig();
  const auto log = StartupLog([&] { LoadConfig(Fixture("empty.yaml"), cfg); });
  EXPECT_THAT(log, HasSubstr("CommonConfig file loaded"));
  EXPECT_THAT(cfg, SameConfig(DefaultConfig()));

  config::Settings settings;
  const auto err = UnpackFile(Fixture("empty.yaml"), settings);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(), "EOF");
}

// Writes text to a file of the test's temporary directory and returns its path.
std::string TempFile(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the path is returned. Opening truncates, so a name can be reused for shorter text.
  std::ofstream(path) << text;
  return path;
}

// Workers must be from 1 to 64. 0x40 is 64 and is kept; 65 is logged and replaced by 1, not
// clamped to 64. A type error takes another path: workers: two is reported with its line and keeps
// the default, which is also 1.
TEST(LoadConfig, FluentdSectionTypesAndBounds) {
  const FluentdConfig defaults = DefaultConfig().Fluentd;
  EXPECT_FALSE(defaults.ExtendedMetrics);
  EXPECT_EQ(defaults.Workers, 1);
  const struct {
    std::string text;
    bool extended;
    std::int64_t workers;
    std::string logged;  // empty: no error at all
  } cases[] = {
      {"fluentd:\n  extended_metrics: true\n  workers: 4\n", true, 4, ""},
      {"fluentd: {extended_metrics: yes, workers: 0x40}\n", true, 64, ""},
      {"fluentd:\n  workers: 1\n", false, 1, ""},
      // Without the section, and even for a null document, the section keeps its defaults.
      {"port: 9100\n", false, 1, ""},
      {"~\n", false, 1, ""},
      // Type errors name their line and keep that key's default; the rest applies.
      {"port: 1\nfluentd:\n  extended_metrics: 'true'\n  workers: 3\n", false, 3,
       "line 3: cannot unmarshal !!str `true` into bool"},
      {"fluentd:\n  extended_metrics: on\n  workers: two\n", true, 1,
       "line 3: cannot unmarshal !!str `two` into int64"},
      {"fluentd: [1]\n", false, 1, "line 1: cannot unmarshal !!seq into exporter.FluentdConfig"},
      // Out of bounds (null counts as 0) is logged and 1 is used.
      {"fluentd:\n  extended_metrics: true\n  workers: 0\n", true, 1,
       "Invalid fluentd.workers 0: it must be from 1 to 64; using 1"},
      {"fluentd: {workers: 65}\n", false, 1,
       "Invalid fluentd.workers 65: it must be from 1 to 64; using 1"},
      {"fluentd: {workers: -3}\n", false, 1,
       "Invalid fluentd.workers -3: it must be from 1 to 64; using 1"},
      {"fluentd: {workers: ~}\n", false, 1,
       "Invalid fluentd.workers 0: it must be from 1 to 64; using 1"},
  };
  for (const auto& c : cases) {
    const auto path = TempFile("plumeter-fluentd-config.yaml", c.text);
    Config cfg = DefaultConfig();
    const auto log = StartupLog([&] { LoadConfig(path, cfg); });
    EXPECT_EQ(cfg.Fluentd.ExtendedMetrics, c.extended) << c.text;
    EXPECT_EQ(cfg.Fluentd.Workers, c.workers) << c.text;
    if (c.logged.empty()) {
      EXPECT_THAT(log, Not(HasSubstr("level=ERRO"))) << c.text << log;
    } else {
      EXPECT_THAT(log, HasSubstr(c.logged)) << c.text;
    }
    // Picks the row that has a type error inside the section next to a valid port, to show that
    // keys outside the section still apply.
    if (c.text.starts_with("port: 1\n")) {
      EXPECT_EQ(cfg.Port, 1);
    }
  }
}

TEST(UnpackFile, ReadsTheSettings) {
  config::Settings settings;
  EXPECT_TRUE(UnpackFile(Fixture("full.yaml"), settings));
  EXPECT_THAT(settings,
              SameSettings(config::Settings{"http://127.0.0.1:24220/api/plugins.json", true}));
}

TEST(UnpackFile, MissingFileIsNoError) {
  config::Settings settings{"keep", true};
  Status err;
  const auto log = StartupLog([&] { err = UnpackFile(Fixture("missing.yaml"), settings); });
  // A missing file counts as success and shows up only in the log, whereas other open failures,
  // such as the socket in the next test, are returned as errors.
  EXPECT_TRUE(err);
  EXPECT_THAT(log, HasSubstr(Fixture("missing.yaml") + " file not found"));
  EXPECT_THAT(settings, SameSettings(config::Settings{"keep", true}));
}

TEST(UnpackFile, ReadAndOpenFailuresAreErrors) {
  config::Settings settings;
  // On Linux a directory can be opened for reading and the read then fails with EISDIR, hence a
  // message that starts with "read" and not "open".
  const auto dir = UnpackFile(Fixture(""), settings);
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().message(), "read " + Fixture("") + ": Is a directory");

  // A socket exists but cannot be opened.
  const std::string path = ::testing::TempDir() + "plumeter-config-test.sock";
  ::unlink(path.c_str());
  // open() on a socket file fails with ENXIO whoever runs the test, whereas a file without read
  // permission would still open for root.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, because the terminating zero must fit too: the copy below takes size() + 1
  // bytes.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // bind creates the socket file and fails with EADDRINUSE if the path exists, which is why the
  // path is unlinked beforehand. No listen is needed, as nothing connects.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);

  Status err;
  const auto log = StartupLog([&] { err = UnpackFile(path, settings); });
  ::close(fd);
  ::unlink(path.c_str());
  // Comes after close and unlink, because a failed ASSERT returns at once and would skip them.
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(), "open " + path + ": No such device or address");
  EXPECT_THAT(log, HasSubstr("Failed to open config file: open " + path));
  EXPECT_THAT(settings, SameSettings(config::Settings{}));
}

}  // namespace
}  // namespace exporter
}  // namespace plumeter
