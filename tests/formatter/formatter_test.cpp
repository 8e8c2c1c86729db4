/*
 * Checks the text a Formatter makes from a log entry, and the timestamps inside it, against exact
 * strings. Times are printed in the process's zone, so tests that print one first choose a zone
 * through the fixture, which restores the earlier setting afterwards. Entries come from MakeEntry
 * with a fixed instant, which keeps the wanted lines constant.
 */
#include "formatter/formatter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "formatter/timestamp.h"

namespace plumeter::formatter {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Sets the process's zone from a POSIX TZ text (no zone database needed) for one test.
class ZoneTest : public ::testing::Test {
 protected:
  void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    // The C library may keep using the old zone until tzset reads TZ again.
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      // A variable that was absent is removed again, since an empty TZ is not the same as none.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Taken when the fixture is built, before UseZone runs, and copied into a string because setenv
  // may invalidate the pointer from getenv.
  std::optional<std::string> saved_ =
      std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

// 2024-05-06 07:08:09 at +08:00 plus a fraction.
system_clock::time_point At(nanoseconds fraction) {
  // Given in UTC: 23:08:09 on May 5 plus eight hours is 07:08:09 on May 6.
  return sys_days{2024y / May / 5} + 23h + 8min + 9s + fraction;
}

Entry MakeEntry(std::string message, std::optional<Caller> caller) {
  Entry e;
  e.time = At(500ms);
  e.level = Level::Info;
  e.message = std::move(message);
  e.caller = std::move(caller);
  return e;
}

using FormatterTest = ZoneTest;

TEST_F(FormatterTest, TimestampFractionAndZone) {
  // POSIX offsets count west of Greenwich as positive, so -8 means eight hours ahead of UTC.
  UseZone("<+08>-8");
  const struct {
    nanoseconds fraction;
    const char* want;
  } cases[] = {
      {500ms, "2024-05-06T07:08:09.5+08:00"},
      {123456789ns, "2024-05-06T07:08:09.123456789+08:00"},
      {1ns, "2024-05-06T07:08:09.000000001+08:00"},
      {0ns, "2024-05-06T07:08:09+08:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rfc3339Nano(At(c.fraction)), c.want);

  UseZone("<-0930>9:30");
  // 23:08:09 minus 9:30 is 13:38:09 on the same day.
  EXPECT_EQ(Rfc3339Nano(At(0ns)), "2024-05-05T13:38:09-09:30");
  UseZone("UTC0");
  EXPECT_EQ(Rfc3339Nano(At(0ns)), "2024-05-05T23:08:09Z");
}

TEST_F(FormatterTest, TimeBeforeEpochKeepsAPositiveFraction) {
  UseZone("UTC0");
  // Rounds down to the second: -0.25 s is second -1 plus 0.75, not second 0 with a negative
  // fraction.
  EXPECT_EQ(Rfc3339Nano(system_clock::time_point{} - 250ms), "1969-12-31T23:59:59.75Z");
}

TEST_F(FormatterTest, DefaultLayoutWithAndWithoutCaller) {
  UseZone("<+08>-8");
  Formatter f;
  EXPECT_EQ(f.Format(MakeEntry("setup prom", Caller{"/build/src/server/server.cpp", 87})),
            "[INFO] 2024-05-06T07:08:09.5+08:00  [/build/src/server/server.cpp:87]:  setup prom\n");
  EXPECT_EQ(f.Format(MakeEntry("setup prom", std::nullopt)),
            "[INFO] 2024-05-06T07:08:09.5+08:00  :  setup prom\n");
}

// Values outside the named levels, here 0 and 42, still format and show as UNKNOWN.
TEST_F(FormatterTest, LevelNames) {
  UseZone("UTC0");
  Formatter f;
  const struct {
    Level level;
    const char* want;
  } cases[] = {
      {Level::Error, "[ERROR] "}, {Level::Warning, "[WARNING] "}, {Level::Info, "[INFO] "},
      {Level::Debug, "[DEBUG] "}, {Level{0}, "[UNKNOWN] "},       {Level{42}, "[UNKNOWN] "},
  };
  for (const auto& c : cases) {
    auto e = MakeEntry("m", std::nullopt);
    e.level = c.level;
    EXPECT_TRUE(f.Format(e).starts_with(c.want)) << f.Format(e);
  }
}

TEST_F(FormatterTest, MessageIsNeverRewritten) {
  UseZone("UTC0");
  Formatter f;
  const std::string prefix = "[INFO] 2024-05-05T23:08:09.5Z  [/a.cpp:1]:  ";
  const char* messages[] = {
      "",
      "ends in a line feed\n",
      "two\nlines",
      "%levelname% %lineno% %filename% [%filename%:%lineno%] %extends% %time% %message%",
      "100% sure %",
  };
  for (const char* m : messages) {
    // Placeholders inside a message stay as text, and a message that ends in a line feed gets the
    // layout's own one as well.
    EXPECT_EQ(f.Format(MakeEntry(m, Caller{"/a.cpp", 1})), prefix + m + "\n");
  }
}

TEST_F(FormatterTest, ExtraFieldsSitBeforeTheMessage) {
  UseZone("<+08>-8");
  Formatter f;
  auto e = MakeEntry("msg", std::nullopt);
  e.fields = {
      {"a", std::string("x y")}, {"b", true}, {"c", std::int64_t{-42}}, {"d", 1.5}, {"e", At(0ns)}};
  // The wanted line has no d: the double field is left out. The time field uses another layout
  // than the entry's own timestamp.
  EXPECT_EQ(f.Format(e),
            "[INFO] 2024-05-06T07:08:09.5+08:00  : a=x y b=true c=-42 "
            "e=2024-05-06 07:08:09 +0800 +08  msg\n");
}

TEST_F(FormatterTest, CustomLayouts) {
  UseZone("UTC0");
  Formatter f;
  f.LogFormat = "%levelname%|%time%|%message%|%message%|%lineno%";
  f.TimestampFormat = "%Y/%m/%d";
  // A placeholder is replaced at its first occurrence, so the second %message% remains, and no
  // line feed is added to a custom layout.
  EXPECT_EQ(f.Format(MakeEntry("m", Caller{"/a.cpp", 7})), "INFO|2024/05/05|m|%message%|7");
}

}  // namespace
}  // namespace plumeter::formatter
