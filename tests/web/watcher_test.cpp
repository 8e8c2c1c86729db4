/*
 * Drives WebConfigWatcher through file changes without sleeping, by handing Current the time it
 * should assume. The fixture sets up a directory with a certificate, a key and a web.yml naming
 * both, and captures the log. Tests replace files and then call Current: the same object back
 * means the configuration was kept, a different one means it was loaded again. Log lines are
 * counted to show that an event is reported once, and the final test does looks, reloads and
 * password checks from several threads.
 */
#include "web/watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ssl/context.hpp>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logger/logger.h"
#include "test_support.h"

namespace plumeter::web {
namespace {

using testing::Fixture;
using testing::Handshake;
using ::testing::HasSubstr;
using testing::TempDir;
using namespace std::chrono_literals;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Keeps each written chunk in memory as one line. Writers and readers take the same mutex, and
// lines() returns a copy so that a caller can walk it while logging goes on.
class LogLines : public logger::Writer {
 public:
  logger::WriteResult Write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(bytes);
    return {bytes.size(), std::nullopt};
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class WatcherTest : public ::testing::Test {
 protected:
  // The log is installed before a test opens its watcher, so messages from the first load on are
  // captured. The relative names in web.yml resolve inside dir_, which lets a test swap a
  // certificate by writing s.crt there.
  void SetUp() override {
    logger::Init(log_, "info");
    dir_.Write("s.crt", Slurp(Fixture("server.crt")));
    dir_.Write("s.key", Slurp(Fixture("server.key")));
    path_ = dir_.Write("web.yml", "tls_server_config:\n  cert_file: s.crt\n  key_file: s.key\n");
  }
  // Puts the default log back, so that later tests do not write into this fixture's lines.
  void TearDown() override { logger::InitDefaultLog(); }

  // Asks a real client which certificate it was shown: "server one" and "server two" in the
  // subject tell the two fixture pairs apart.
  std::string Subject(const ActiveWebConfig& a) {
    return Handshake(*a.config.tls_context, {}).server_subject;
  }
  // Counts lines that contain the text, not occurrences, over the whole test so far. Later
  // expectations are therefore running totals.
  int Count(const std::string& text) {
    int n = 0;
    for (const auto& l : log_->lines()) n += l.find(text) != std::string::npos;
    return n;
  }

  std::shared_ptr<LogLines> log_ = std::make_shared<LogLines>();
  TempDir dir_;
  std::string path_;
};

TEST_F(WatcherTest, ARenewedCertificateIsServedAfterTheNextLook) {
  auto w = WebConfigWatcher::Open(path_);
  ASSERT_TRUE(w) << w.error().message();
  // Two seconds ahead puts this first look beyond the one-second pause, even when that is counted
  // from Open.
  auto t0 = WebConfigWatcher::Clock::now() + 2s;
  auto first = (*w)->Current(t0);
  EXPECT_THAT(Subject(*first), HasSubstr("server one"));

  dir_.Write("s.crt", Slurp(Fixture("server2.crt")));
  // Certificate and key are replaced one after the other. No look falls between the two writes, so
  // the mismatched pair is not loaded.
  dir_.Write("s.key", Slurp(Fixture("server2.key")));
  // Within a second of the last look the files are not looked at.
  EXPECT_EQ((*w)->Current(t0 + 500ms), first);
  // Exactly one second after the last look is already late enough to look again.
  auto renewed = (*w)->Current(t0 + 1s);
  EXPECT_NE(renewed, first);
  EXPECT_THAT(Subject(*renewed), HasSubstr("server two"));
  // Unchanged files keep the same configuration object.
  EXPECT_EQ((*w)->Current(t0 + 3s), renewed);
  EXPECT_EQ(Count("was loaded again"), 1);
}

TEST_F(WatcherTest, ABrokenChangeKeepsTheLastGoodOneAndIsLoggedOnce) {
  auto w = WebConfigWatcher::Open(path_);
  ASSERT_TRUE(w);
  auto t = WebConfigWatcher::Clock::now() + 2s;
  auto good = (*w)->Current(t);
  // The key no longer matches the certificate.
  dir_.Write("s.key", Slurp(Fixture("server2.key")));
  // Three looks, one second apart, find the same broken pair. Each returns the earlier object, and
  // the failure is logged at the first of them only.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ((*w)->Current(t + i * 1s), good);
  EXPECT_EQ(Count("failed to load again; the last good one stays"), 1);
  // A second broken change is logged again; the fix then loads.
  dir_.Write("web.yml", "tls_server_config:\n  cert_file: s.crt\n  key_file: s.key\n  x: 1\n");
  EXPECT_EQ((*w)->Current(t + 5s), good);
  EXPECT_EQ(Count("failed to load again"), 2);
  dir_.Write("web.yml", "tls_server_config:\n  cert_file: s.crt\n  key_file: s2.key\n");
  // web.yml names s2.key before that file exists, which is harmless because the next look comes
  // after both writes. The key matches the certificate still in s.crt.
  dir_.Write("s2.key", Slurp(Fixture("server.key")));
  auto fixed = (*w)->Current(t + 6s);
  EXPECT_NE(fixed, good);
  EXPECT_THAT(Subject(*fixed), HasSubstr("server one"));
  // The newly named file is watched too.
  dir_.Write("s2.key", "broken");
  EXPECT_EQ((*w)->Current(t + 7s), fixed);
  EXPECT_EQ(Count("failed to load again"), 3);
}

TEST_F(WatcherTest, ChangedUsersApplyAndAFailedStartIsAnError) {
  const std::string hash = "$2y$04$k8fHT7/QEDC0oc1fqXcSxuN6fpMdVJzIP9EluXDuE8uzx8ND2ZcFa";
  dir_.Write("users.yml", "basic_auth_users:\n  alice: " + hash + "\n");
  auto w = WebConfigWatcher::Open(dir_ / "users.yml");
  ASSERT_TRUE(w);
  auto t = WebConfigWatcher::Clock::now() + 2s;
  EXPECT_TRUE((*w)->Current(t)->auth->Required());
  // An empty user map must take effect like any other valid change: authentication is no longer
  // required at the next look.
  dir_.Write("users.yml", "basic_auth_users: {}\n");
  EXPECT_FALSE((*w)->Current(t + 1s)->auth->Required());

  dir_.Write("bad.yml", "basic_auth_users:\n  alice: plain\n");
  auto bad = WebConfigWatcher::Open(dir_ / "bad.yml");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), HasSubstr("not a bcrypt hash"));
  // The message must not repeat the rejected value, since it may be a password typed where a hash
  // belongs.
  EXPECT_THAT(bad.error().message(), ::testing::Not(HasSubstr("plain")));
}

// Connections arrive on several threads: looks, reloads and checks run side by side.
TEST_F(WatcherTest, ConcurrentLooksAndChecks) {
  const std::string hash = "$2y$04$k8fHT7/QEDC0oc1fqXcSxuN6fpMdVJzIP9EluXDuE8uzx8ND2ZcFa";
  const std::string users = "basic_auth_users:\n  alice: " + hash + "\n";
  dir_.Write("users.yml", users);
  auto w = WebConfigWatcher::Open(dir_ / "users.yml");
  ASSERT_TRUE(w);
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  auto t0 = WebConfigWatcher::Clock::now();
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 50; ++n) {
        // Each thread counts its own seconds from t0, so the times the watcher sees across threads
        // may run backwards.
        auto active = (*w)->Current(t0 + std::chrono::seconds(n));
        // "YWxcN1T6w3LerkR7" is alice:secret.
        if (!active->auth->Check("Basic YWxcN1T6w3LerkR7")) refused.fetch_add(1);
        // One thread does the writing, because Write goes through a fixed ".new" name that two
        // writers would fight over. Even n writes alice alone, odd n adds bob; alice is in both
        // versions, so her check must pass whichever one is active.
        if (i == 0) dir_.Write("users.yml", users + (n % 2 ? "  bob: " + hash + "\n" : ""));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
}

}  // namespace
}  // namespace plumeter::web
