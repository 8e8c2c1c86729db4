/*
 * Runs CheckFlags on different scrape URIs and on the insecure switch, then compares the stored
 * value and the captured log with what is wanted. The flag values are process-wide, so a test
 * writes them, runs the check and reads them back. The fixture clears the URI after a test but
 * leaves the insecure switch alone, which is why the test that parses it stands last.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/app.h"
#include "config/flags.h"
#include "logger/logger.h"

namespace plumeter::config {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The checks log through the start-up logger on standard error.
std::string CheckAndCaptureLog() {
  // Set up before the capture begins, so the returned text starts with what CheckFlags writes.
  logger::InitDefaultLog();
  ::testing::internal::CaptureStderr();
  CheckFlags();
  return ::testing::internal::GetCapturedStderr();
}

class CheckFlagsTest : public ::testing::Test {
 protected:
  void TearDown() override { ScrapeUri().clear(); }
};

TEST_F(CheckFlagsTest, RejectedScrapeUriIsReplacedByTheEmptyDefault) {
  const struct {
    const char* uri;
    const char* reason;
  } cases[] = {
      {"ftp://host/x", "Invalid scrape uri: unsupported scheme: ftp"},
      {"/metrics", "Invalid scrape uri: unsupported scheme: "},
      {"not a uri", "Invalid scrape uri: invalid URI format: "},
  };
  for (const auto& c : cases) {
    ScrapeUri() = c.uri;
    const std::string log = CheckAndCaptureLog();
    EXPECT_THAT(log, HasSubstr(c.reason)) << c.uri;
    EXPECT_THAT(log, HasSubstr("Use default scrape uri: "));
    // A missing first text gives npos, which is less than nothing, so this fails then too.
    EXPECT_LT(log.find("Invalid scrape uri"), log.find("Use default scrape uri"));
    EXPECT_EQ(ScrapeUri(), "");
  }
}

TEST_F(CheckFlagsTest, AcceptedOrEmptyScrapeUriStaysAndLogsNothing) {
  for (const char* uri : {"", "http://h:1/api", "HTTP://h/", "https://h/"}) {
    ScrapeUri() = uri;
    EXPECT_EQ(CheckAndCaptureLog(), "") << uri;
    EXPECT_EQ(ScrapeUri(), uri);
  }
}

TEST_F(CheckFlagsTest, InsecureWarnsOnce) {
  EXPECT_FALSE(Insecure());
  EXPECT_THAT(CheckAndCaptureLog(), Not(HasSubstr("Insecure")));
  // --insecure is only set by parsing, so go through the registry.
  DeclareFlags();
  ASSERT_FALSE(cli::App().Parse({"--insecure"}).exit);
  ASSERT_TRUE(Insecure());
  const std::string log = CheckAndCaptureLog();
  const std::string warning = "Insecure mode enabled, this is not recommended for production use.";
  ASSERT_THAT(log, HasSubstr(warning));
  // Equal first and last positions mean one occurrence; the assertion above rules out two npos
  // results.
  EXPECT_EQ(log.find(warning), log.rfind(warning));
}

}  // namespace
}  // namespace plumeter::config
