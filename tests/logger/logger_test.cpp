/*
 * Exercises the logger from level parsing to finished lines, including lines written by many
 * threads while files rotate. A typical test calls Init with a writer and a level text, logs
 * through functions such as Infof, and checks what the writer, the files or the redirected
 * standard streams received. The logger's state is shared by the whole process, so the fixture
 * redirects and resets it around each test. Lines in the configured layout are taken apart by
 * ParseFileLine, while start-up lines on standard error are compared as whole text.
 */
#include "logger/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "logger/file_rotator.h"
#include "logger/testing.h"
#include "temp_dir.h"

namespace plumeter::logger {
namespace {

using testing::ReadFile;
using testing::TempDir;

// Keeps each write as one element, so the number of elements tells how often the logger called
// Write. A write that is told to fail is recorded too. Tests set failWith without taking mu, so no
// other thread may be logging at that moment.
class RecordingWriter : public Writer {
 public:
  WriteResult Write(std::string_view bytes) override {
    std::lock_guard lock(mu);
    lines.emplace_back(bytes);
    if (failWith) return {0, Error(*failWith)};
    return {bytes.size(), std::nullopt};
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu);
    return lines;
  }
  std::mutex mu;
  std::vector<std::string> lines;
  std::optional<std::string> failWith;
};

// Counts how often it is turned into text.
struct Counted {
  int* formatted;
};

}  // namespace
}  // namespace plumeter::logger

// A specialization of fmt::formatter cannot be declared inside plumeter::logger, which is why the
// namespaces close above and open again below.
template <>
struct fmt::formatter<plumeter::logger::Counted> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const plumeter::logger::Counted& c, Ctx& ctx) const {
    // The argument is const, so the count goes through its pointer; the int behind it must outlive
    // the log call.
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace plumeter::logger {
namespace {

// Standard output and standard error go to files of a temporary directory.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    outFd = ::open((dir / "stdout").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0600);
    errFd = ::open((dir / "stderr").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ASSERT_GE(outFd, 0);
    ASSERT_GE(errFd, 0);
    RedirectStandardStreams(outFd, errFd);
    ResetForTest();
  }
  void TearDown() override {
    // The logger gets the real descriptors back before the files are closed; otherwise it would be
    // left with closed numbers.
    RedirectStandardStreams(STDOUT_FILENO, STDERR_FILENO);
    ResetForTest();
    ::close(outFd);
    ::close(errFd);
  }
  std::string Stdout() { return ReadFile(dir / "stdout"); }
  std::string Stderr() { return ReadFile(dir / "stderr"); }

  TempDir dir;
  // GoogleTest runs TearDown even after a failed SetUp; with -1, close then only returns an error.
  int outFd = -1;
  int errFd = -1;
  std::shared_ptr<RecordingWriter> writer = std::make_shared<RecordingWriter>();
};

// Groups: 1 level, 2 fraction, 3 zone offset, 4 file, 5 line, 6 message. The fraction has one to
// nine digits and may not end in zero: .12 matches, .120 does not, and it may be absent. [^]* also
// takes line feeds, so a message of several lines still matches.
const std::regex kFileLine(
    R"(\[(ERROR|WARNING|INFO|DEBUG)\] \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?(Z|[+-]\d\d:\d\d)  \[(.+):(\d+)\]:  ([^]*)\n)");

struct FileLine {
  std::string level, file, message;
  int line = 0;
};

FileLine ParseFileLine(const std::string& text) {
  std::smatch m;
  EXPECT_TRUE(std::regex_match(text, m, kFileLine)) << text;
  // On a mismatch the failure is already recorded, and returning here keeps std::stoi from
  // throwing on an empty group.
  if (m.empty()) return {};
  return {m[1], m[4], m[6], std::stoi(m[5])};
}

// Compares only the end, as the directory in front depends on how the build names its sources.
bool FromLoggerSource(const std::string& file) { return file.ends_with("src/logger/logger.cpp"); }

TEST_F(LoggerTest, LevelTexts) {
  // debug, info and warn are accepted in the letter cases listed; the other texts give Warning
  // plus two messages, the first naming the text in lower case, as ERROR shows. Spaces are not
  // trimmed, and the full word warning is not accepted.
  const struct {
    const char* text;
    Level want;
    const char* unknownAs;  // nullptr: no messages
  } cases[] = {
      {"debug", Level::Debug, nullptr},   {"DEBUG", Level::Debug, nullptr},
      {"Debug", Level::Debug, nullptr},   {"info", Level::Info, nullptr},
      {"INFO", Level::Info, nullptr},     {"warn", Level::Warning, nullptr},
      {"WARN", Level::Warning, nullptr},  {"warning", Level::Warning, "warning"},
      {"ERROR", Level::Warning, "error"}, {"", Level::Warning, ""},
      {" info", Level::Warning, " info"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto w = std::make_shared<RecordingWriter>();
    Init(w, c.text);
    EXPECT_EQ(CurrentLevel(), c.want);
    const auto lines = w->Lines();
    if (c.unknownAs == nullptr) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 2u);
    const FileLine first = ParseFileLine(lines[0]);
    const FileLine second = ParseFileLine(lines[1]);
    EXPECT_EQ(first.level, "WARNING");
    EXPECT_EQ(first.message,
              fmt::format("unknown log level: {}, use default level: warn", c.unknownAs));
    EXPECT_EQ(second.level, "WARNING");
    EXPECT_EQ(second.message, "support level is [debug,info,warn]");
    // Their location is inside Init, not the caller.
    EXPECT_TRUE(FromLoggerSource(first.file)) << first.file;
    EXPECT_TRUE(FromLoggerSource(second.file)) << second.file;
  }
}

TEST_F(LoggerTest, ConfiguredLinesCarryTheCallerAndOneWritePerLine) {
  Init(writer, "debug");
  Debugf("setup {} {}", "prom", 7);
  // Gives the line of the Debugf call, so the two statements must stay adjacent.
  const int line = __LINE__ - 1;
  Errorf("two\nlines");
  const auto lines = writer->Lines();
  ASSERT_EQ(lines.size(), 2u);
  const FileLine first = ParseFileLine(lines[0]);
  EXPECT_EQ(first.level, "DEBUG");
  EXPECT_EQ(first.file, __FILE__);
  EXPECT_EQ(first.line, line);
  EXPECT_EQ(first.message, "setup prom 7");
  EXPECT_EQ(ParseFileLine(lines[1]).message, "two\nlines");
  EXPECT_EQ(Stderr(), "");
}

TEST_F(LoggerTest, DisabledLevelsDoNotBuildTheMessage) {
  Init(writer, "warn");
  int formatted = 0;
  Infof("{}", Counted{&formatted});
  Debugf("{}", Counted{&formatted});
  // Printf is cut off at warn as well, so it too must leave the count at 0.
  Printf("{}", Counted{&formatted});
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(writer->Lines().empty());
  Warnf("{}", Counted{&formatted});
  Errorf("{}", Counted{&formatted});
  EXPECT_EQ(formatted, 2);
  EXPECT_EQ(writer->Lines().size(), 2u);
  EXPECT_FALSE(Enabled(Level::Info));
  EXPECT_TRUE(Enabled(Level::Warning));
}

TEST_F(LoggerTest, FailedWriteIsReportedOnStandardErrorAndLoggingGoesOn) {
  Init(writer, "info");
  writer->failWith = "write /var/log/x: No space left on device";
  Infof("lost 1");
  Infof("lost 2");
  writer->failWith.reset();
  Infof("kept");
  EXPECT_EQ(Stderr(),
            "Failed to write to log, write /var/log/x: No space left on device\n"
            "Failed to write to log, write /var/log/x: No space left on device\n");
  const auto lines = writer->Lines();
  // The writer also recorded the two failed lines, so the kept one is the third.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(ParseFileLine(lines[2]).message, "kept");
}

TEST_F(LoggerTest, UnusableLogFilesNeverStopLogging) {
  const std::string asDirectory = dir / "is-a-directory";
  std::filesystem::create_directory(asDirectory);
  Init(NewFileRotator(asDirectory, 1 << 20, std::chrono::hours(1)), "info");
  Infof("a");
  Init(NewFileRotator("/dev/full", std::numeric_limits<std::int64_t>::max(),
                      std::chrono::nanoseconds::max()),
       "info");
  Infof("b");
  Warnf("c");
  // One failure comes from the directory and two from /dev/full: each lost line is reported once,
  // and the second Init replaced the first writer.
  EXPECT_EQ(Stderr(), "Failed to write to log, open " + asDirectory +
                          ": Is a directory\n"
                          "Failed to write to log, write /dev/full: No space left on device\n"
                          "Failed to write to log, write /dev/full: No space left on device\n");
}

TEST_F(LoggerTest, LogOutputWritesStandardOutputEvenWhenTheLineIsDropped) {
  Init(writer, "warn");
  LogOutput("Listening on 127.0.0.1:9052\n");
  EXPECT_EQ(Stdout(), "Listening on 127.0.0.1:9052\n");
  EXPECT_TRUE(writer->Lines().empty());

  Init(writer, "info");
  // Standard output gets the text as it is, without a line feed; the log line ends in one, or
  // ParseFileLine would not match.
  LogOutput("no line end");
  EXPECT_EQ(Stdout(), "Listening on 127.0.0.1:9052\nno line end");
  const auto lines = writer->Lines();
  ASSERT_EQ(lines.size(), 1u);
  const FileLine logged = ParseFileLine(lines[0]);
  EXPECT_EQ(logged.message, "no line end");
  EXPECT_TRUE(FromLoggerSource(logged.file)) << logged.file;
}

TEST_F(LoggerTest, StartupConfigurationWritesThePlainFormToStandardError) {
  InitDefaultLog();
  Infof("Use default config");
  // Absent from the expected text below: the start-up level lets info through but drops debug.
  Debugf("hidden");
  Errorf("read config: {}", "open /etc/x.yaml: no such file");
  Init(nullptr, "bogus");  // no writer: stays on standard error in the start-up layout
  EXPECT_EQ(Stderr(),
            "level=info msg=\"Use default config\"\n"
            "level=error msg=\"read config: open /etc/x.yaml: no such file\"\n"
            "level=warning msg=\"unknown log level: bogus, use default level: warn\"\n"
            "level=warning msg=\"support level is [debug,info,warn]\"\n");
}

// Many threads log while the file rotates: every line arrives once, whole, in order per
// thread, in one of the files. The limit leaves room for every line in the five files.
TEST_F(LoggerTest, ConcurrentLinesSurviveRotationWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 5000;
  const std::string base = dir / "log/plumeter.log";
  // The longest line this test writes: a nine-digit fraction and a six-character offset.
  const std::size_t longest =
      fmt::format("[INFO] 2024-05-06T07:08:09.123456789+08:00  [{}:{}]:  t0 n00000\n", __FILE__,
                  100000)
          .size();
  // A quarter of the 40,000 lines at their longest. A backup holds more than limit bytes, so a
  // fourth rotation would need more text than is written; three backups and the live file hold it
  // all.
  const std::int64_t limit = kThreads * kLines * static_cast<std::int64_t>(longest) / 4;
  Init(NewFileRotator(base, limit, std::chrono::hours(1)), "info");

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int n = 0; n < kLines; ++n) Infof("t{} n{:05}", t, n);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(Stderr(), "");

  ASSERT_TRUE(testing::Exists(base + ".1")) << "the test should rotate";
  EXPECT_FALSE(testing::Exists(base + ".4")) << "a line may have been rotated away";
  // The number expected next from each thread. The files are read from oldest to newest, so a
  // lost, doubled or swapped line breaks the match.
  std::vector<int> next(kThreads, 0);
  int total = 0;
  for (const std::string& path : {base + ".3", base + ".2", base + ".1", base}) {
    const std::string content = ReadFile(path);
    std::size_t start = 0;
    while (start < content.size()) {
      const std::size_t end = content.find('\n', start);
      ASSERT_NE(end, std::string::npos) << "a line was split in " << path;
      const std::string line = content.substr(start, end - start);
      start = end + 1;
      // The header varies in length, so the thread and line numbers are read from this mark on.
      // The search runs from the right because the path in front could contain the same text.
      const auto at = line.rfind("]:  t");
      ASSERT_NE(at, std::string::npos) << line;
      int t = -1, n = -1;
      ASSERT_EQ(std::sscanf(line.c_str() + at, "]:  t%d n%d", &t, &n), 2) << line;
      ASSERT_TRUE(t >= 0 && t < kThreads) << line;
      ASSERT_EQ(n, next[t]) << "out of order or lost: " << line;
      ++next[t];
      ++total;
    }
  }
  EXPECT_EQ(total, kThreads * kLines);
}

// At size 0 every line after the first rotates: each surviving file holds exactly one whole
// line, however the threads race.
TEST_F(LoggerTest, ConcurrentLinesAtSizeZeroEachFillOneFile) {
  const std::string base = dir / "plumeter.log";
  Init(NewFileRotator(base, 0, std::chrono::hours(1)), "info");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int n = 0; n < 300; ++n) Infof("t{} n{:05}", t, n);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(Stderr(), "");
  // 2,400 lines give 2,399 rotations, and the last five lines remain. A count other than one would
  // mean that lines shared a file or that one was split.
  for (const std::string& path : {base, base + ".1", base + ".2", base + ".3", base + ".4"}) {
    const std::string content = ReadFile(path);
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1) << path << ": " << content;
    ParseFileLine(content);
  }
  EXPECT_FALSE(testing::Exists(base + ".5"));
}

}  // namespace
}  // namespace plumeter::logger
