/*
 * Checks the two layouts of start-up messages and how one is chosen. PlainLine gives level and msg
 * pairs, quoted where needed, and TerminalLine gives a coloured tag and a padded message. A
 * StartupFormatter is tied to a descriptor when it is created and uses the terminal layout only if
 * that descriptor is a terminal at that time. The entries come from MakeEntry, which sets just the
 * level and the message and leaves the rest at its defaults.
 */
#include "logger/startup_formatter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace plumeter::logger {
namespace {

Entry MakeEntry(Level level, std::string message) {
  Entry e;
  e.level = level;
  e.message = std::move(message);
  return e;
}

TEST(PlainLineTest, BareOrQuotedValues) {
  // Letters, digits and the marks -./@^_+ stay bare; a space, colon, equals sign, quote or control
  // character brings quotes. An empty message drops msg altogether. Valid UTF-8 beyond ASCII is
  // quoted but not escaped, while a stray byte such as 0xff is written as an escape.
  const struct {
    Level level;
    const char* message;
    const char* want;
  } cases[] = {
      {Level::Info, "Use default config", "level=info msg=\"Use default config\"\n"},
      {Level::Info, "", "level=info\n"},
      {Level::Debug, "a-b.c/d@e^f_g+h09AZ", "level=debug msg=a-b.c/d@e^f_g+h09AZ\n"},
      {Level::Error, "open /x: denied", "level=error msg=\"open /x: denied\"\n"},
      {Level::Warning, "ends\n", "level=warning msg=\"ends\\n\"\n"},
      {Level::Info, "say \"hi\" \\ \t\x01\x7f",
       "level=info msg=\"say \\\"hi\\\" \\\\ \\t\\x01\\x7f\"\n"},
      {Level::Info, "bad\xff", "level=info msg=\"bad\\xff\"\n"},
      {Level::Info, "caf\xc3\xa9", "level=info msg=\"caf\xc3\xa9\"\n"},
      {Level::Info, "a=b", "level=info msg=\"a=b\"\n"},
      {Level{9}, "x", "level=unknown msg=x\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainLine(MakeEntry(c.level, c.message)), c.want);
}

TEST(TerminalLineTest, ColouredTagAndPaddingCountedInCharacters) {
  // Messages are padded to 44 characters, and one more space follows: the text below has 18, and
  // 18 + 26 = 44.
  const std::string pad26(26, ' ');
  EXPECT_EQ(TerminalLine(MakeEntry(Level::Info, "Use default config")),
            "\x1b[36mINFO\x1b[0m Use default config" + pad26 + " \n");
  // The trailing line feed goes before padding; only one is removed.
  EXPECT_EQ(TerminalLine(MakeEntry(Level::Info, "Use default config\n")),
            "\x1b[36mINFO\x1b[0m Use default config" + pad26 + " \n");
  // One of the two line feeds stays and counts as a character: 2 + 42 = 44.
  EXPECT_EQ(TerminalLine(MakeEntry(Level::Error, "x\n\n")),
            "\x1b[31mERRO\x1b[0m x\n" + std::string(42, ' ') + " \n");
  EXPECT_EQ(TerminalLine(MakeEntry(Level::Warning, "")),
            "\x1b[33mWARN\x1b[0m " + std::string(44, ' ') + " \n");
  // Four two-byte characters count as four.
  EXPECT_EQ(TerminalLine(MakeEntry(Level::Debug, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9")),
            "\x1b[37mDEBU\x1b[0m \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9" + std::string(40, ' ') + " \n");
  // 44 characters or more: exactly one space before the line end, nothing cut.
  for (std::size_t n : {44u, 45u, 60u}) {
    const std::string long_message(n, 'm');
    EXPECT_EQ(TerminalLine(MakeEntry(Level::Info, long_message)),
              "\x1b[36mINFO\x1b[0m " + long_message + " \n");
  }
}

TEST(StartupFormatterTest, TerminalFormOnlyWhenTheDescriptorIsATerminal) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  StartupFormatter onPipe(pipeFds[1]);
  EXPECT_EQ(onPipe.Format(MakeEntry(Level::Info, "x")), "level=info msg=x\n");
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test process.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    // The pipe half above has already been checked, so only the terminal half is skipped.
    GTEST_SKIP() << "no pseudo-terminal available";
  }
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  StartupFormatter onTerminal(slave);
  EXPECT_EQ(onTerminal.Format(MakeEntry(Level::Info, "x")),
            "\x1b[36mINFO\x1b[0m x" + std::string(43, ' ') + " \n");
  // Decided once: the choice survives the descriptor going away.
  ::close(slave);
  ::close(master);
  EXPECT_TRUE(onTerminal.Format(MakeEntry(Level::Info, "y")).starts_with("\x1b[36m"));
}

}  // namespace
}  // namespace plumeter::logger
