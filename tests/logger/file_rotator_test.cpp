/*
 * Drives a rotating log writer against real files, pipes, devices and sockets. Most tests prepare
 * files in a fresh temporary directory, build a rotator from a path, a size limit in bytes and an
 * age limit, write lines, and read back the base file and its numbered backups. Together they pin
 * the order of work inside a write: open or adopt the file, check size and age, shift the backups,
 * then put the whole line into the current file. Errors come back in the WriteResult, and a later
 * write on the same rotator starts over from the file on disk.
 */
#include "logger/file_rotator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

#include "temp_dir.h"

namespace plumeter::logger {
namespace {

using namespace std::chrono_literals;
using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The largest 64-bit nanosecond count, about 292 years, so the age check cannot fire and a test
// sees the size limit alone.
constexpr auto kNoAge = std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max());

// A failed ASSERT here returns from this helper only; the calling test goes on. The message
// operand is evaluated only on failure, so the empty error is not dereferenced when the write
// succeeds.
void ExpectWritten(FileRotator& r, const std::string& line) {
  const WriteResult result = r.Write(line);
  ASSERT_FALSE(result.error) << result.error->message();
  EXPECT_EQ(result.written, line.size());
}

void SetModificationTime(const std::string& path, std::chrono::seconds ago) {
  const auto when = std::chrono::system_clock::now() - ago;
  const timespec ts{std::chrono::system_clock::to_time_t(when), 0};
  const timespec times[2] = {ts, ts};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The order of the members matters: base is built from dir, so dir must be declared first. Plain
// testing:: names the helpers of temp_dir.h, and googletest is reached as ::testing.
class FileRotatorTest : public ::testing::Test {
 protected:
  // With no directory, base would be "/plumeter.log" in the root. A fatal failure in SetUp keeps
  // the test body from running on that path.
  void SetUp() override { ASSERT_TRUE(dir.ok()); }
  TempDir dir;
  std::string base = dir / "plumeter.log";
};

TEST_F(FileRotatorTest, CreatesParentAtConstructionAndFileAtFirstWrite) {
  const std::string path = dir / "a/b/c/plumeter.log";
  auto r = NewFileRotator(path, 1000, kNoAge);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  EXPECT_FALSE(Exists(path));
  struct stat st;
  ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~::umask(::umask(0)));

  ExpectWritten(*r, "one\n");
  ExpectWritten(*r, "two\n");
  EXPECT_EQ(ReadFile(path), "one\ntwo\n");
}

TEST_F(FileRotatorTest, WorkedExampleShiftsEveryBackupAndLeavesHigherNumbersAlone) {
  WriteFile(base, "live\n");
  for (int n = 1; n <= 6; ++n) WriteFile(fmt::format("{}.{}", base, n), fmt::format("b{}\n", n));
  auto r = NewFileRotator(base, 1, kNoAge);  // the live file is over the limit

  // The adopted file holds 5 bytes, and 5 is over 1, so .3 becomes .4, .2 becomes .3, .1 becomes
  // .2 and the live file becomes .1. Such a shift has to start at the highest number, since a
  // rename replaces its target.
  ExpectWritten(*r, "new\n");

  EXPECT_EQ(ReadFile(base), "new\n");
  EXPECT_EQ(ReadFile(base + ".1"), "live\n");
  EXPECT_EQ(ReadFile(base + ".2"), "b1\n");
  EXPECT_EQ(ReadFile(base + ".3"), "b2\n");
  EXPECT_EQ(ReadFile(base + ".4"), "b3\n");  // the former .4 is gone
  EXPECT_EQ(ReadFile(base + ".5"), "b5\n");
  EXPECT_EQ(ReadFile(base + ".6"), "b6\n");
}

TEST_F(FileRotatorTest, GapMovesAlongWithTheBackups) {
  WriteFile(base, "live\n");
  WriteFile(base + ".2", "b2\n");
  auto r = NewFileRotator(base, 0, kNoAge);
  ExpectWritten(*r, "new\n");
  EXPECT_EQ(ReadFile(base + ".1"), "live\n");
  // The missing .1 is no error: its absence moves up to .2 just as b2 moves up to .3.
  EXPECT_FALSE(Exists(base + ".2"));
  EXPECT_EQ(ReadFile(base + ".3"), "b2\n");
  EXPECT_FALSE(Exists(base + ".4"));
}

TEST_F(FileRotatorTest, AdoptedFileIsAppendedToAndRotatesOnlyPastTheLimit) {
  WriteFile(base, "0123456789\n");  // 11 bytes
  // The count must start from the size found on disk. Starting at 0, the second write would see
  // only the 2 bytes of "a\n" and would not rotate.
  auto r = NewFileRotator(base, 11, kNoAge);
  ExpectWritten(*r, "a\n");  // 11 is not over 11
  EXPECT_EQ(ReadFile(base), "0123456789\na\n");
  EXPECT_FALSE(Exists(base + ".1"));
  ExpectWritten(*r, "b\n");  // 13 is; the line goes whole into the new file
  EXPECT_EQ(ReadFile(base), "b\n");
  EXPECT_EQ(ReadFile(base + ".1"), "0123456789\na\n");
}

TEST_F(FileRotatorTest, SizeZeroRotatesBeforeEveryWriteAfterTheFirst) {
  auto r = NewFileRotator(base, 0, kNoAge);
  // The first write finds a new file of 0 bytes, which is not over 0, so no empty backup appears.
  // Each later write finds 2 bytes and rotates.
  for (const char* line : {"1\n", "2\n", "3\n"}) ExpectWritten(*r, line);
  EXPECT_EQ(ReadFile(base), "3\n");
  EXPECT_EQ(ReadFile(base + ".1"), "2\n");
  EXPECT_EQ(ReadFile(base + ".2"), "1\n");
  EXPECT_FALSE(Exists(base + ".3"));
}

TEST_F(FileRotatorTest, AgeOfAnAdoptedFileComesFromItsModificationTime) {
  WriteFile(base, "old\n");
  SetModificationTime(base, 2h);
  // The size limit of 1 MiB is out of reach, so only the age, 2 hours against 1, can cause the
  // rotation.
  auto r = NewFileRotator(base, 1 << 20, 1h);
  ExpectWritten(*r, "new\n");
  EXPECT_EQ(ReadFile(base), "new\n");
  EXPECT_EQ(ReadFile(base + ".1"), "old\n");
  ExpectWritten(*r, "newer\n");  // the new file's age counts from its creation
  EXPECT_EQ(ReadFile(base), "new\nnewer\n");

  // A modification time far in the future must not overflow the age check.
  const std::string future = dir / "future.log";
  WriteFile(future, "x\n");
  // 2147483647 * 4 is 8589934588 seconds, about the year 2242. In nanoseconds that is near 8.6e18,
  // close to the signed 64-bit maximum of about 9.2e18. The file's age comes out negative, so it
  // is below the limit and the line is appended.
  const timespec far{std::numeric_limits<std::int32_t>::max() * 4L, 0};
  const timespec times[2] = {far, far};
  ASSERT_EQ(::utimensat(AT_FDCWD, future.c_str(), times, 0), 0);
  auto f = NewFileRotator(future, 1 << 20, 1h);
  ExpectWritten(*f, "y\n");
  EXPECT_EQ(ReadFile(future), "x\ny\n");
}

TEST_F(FileRotatorTest, AgeIsCheckedOnlyWhenALineIsWritten) {
  auto r = NewFileRotator(base, 1 << 20, 1ms);
  ExpectWritten(*r, "first\n");
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(Exists(base + ".1"));  // a quiet logger never rotates
  ExpectWritten(*r, "second\n");
  EXPECT_EQ(ReadFile(base + ".1"), "first\n");
  EXPECT_EQ(ReadFile(base), "second\n");
}

TEST_F(FileRotatorTest, AgeZeroRotatesBeforeTheFirstLine) {
  auto r = NewFileRotator(base, 1 << 20, 0ns);
  ExpectWritten(*r, "first\n");
  // An age limit of zero is reached as soon as the file exists, so even the new, empty file is
  // moved away. A size limit of zero differs: it needs at least one byte in the file.
  EXPECT_EQ(ReadFile(base + ".1"), "");
  EXPECT_EQ(ReadFile(base), "first\n");
}

TEST_F(FileRotatorTest, OpenFailureIsReportedAndRetriedOnTheNextLine) {
  std::filesystem::create_directory(base);  // root may write anywhere, but not to a directory
  // Construction does not report the unusable path; the error first shows in the result of Write.
  auto r = NewFileRotator(base, 1 << 20, kNoAge);
  WriteResult result = r->Write("lost\n");
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message(), "open " + base + ": Is a directory");
  EXPECT_EQ(result.written, 0u);

  std::filesystem::remove(base);
  ExpectWritten(*r, "kept\n");
  // The refused line is not kept for later: "lost" is absent although the same rotator recovered.
  EXPECT_EQ(ReadFile(base), "kept\n");
}

TEST_F(FileRotatorTest, StatFailureNamesTheOperation) {
  WriteFile(dir / "file", "");
  // The parent is a regular file, so stat fails with "Not a directory" instead of "No such file".
  // Only the latter means that the file is still to be created.
  const std::string path = dir / "file/plumeter.log";
  auto r = NewFileRotator(path, 1 << 20, kNoAge);
  const WriteResult result = r->Write("x\n");
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message(), "stat " + path + ": Not a directory");
}

TEST_F(FileRotatorTest, FailedRotationNeverWritesToTheClosedFileAndIsRetried) {
  auto r = NewFileRotator(base, 5, kNoAge);
  ExpectWritten(*r, "line 1\n");
  std::filesystem::create_directories(base + ".4/keep");  // cannot be removed
  // With a .3 present, the shift needs the place of .4, which the non-empty directory blocks.
  WriteFile(base + ".3", "b3\n");

  const WriteResult failed = r->Write("line 2\n");
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->message(), "remove " + base + ".4: Is a directory");
  EXPECT_EQ(ReadFile(base), "line 1\n");

  std::filesystem::remove_all(base + ".4");
  ExpectWritten(*r, "line 3\n");  // adopts the base file again, which is still over the limit
  EXPECT_EQ(ReadFile(base), "line 3\n");
  EXPECT_EQ(ReadFile(base + ".1"), "line 1\n");
  // b3 arrives at .4 only now, which shows that the failed attempt had not moved it.
  EXPECT_EQ(ReadFile(base + ".4"), "b3\n");
}

TEST_F(FileRotatorTest, WriteFailureIsReportedWithoutCountingTheLine) {
  // Limits that never fire: a regression in the device guard must not rename /dev/full.
  auto r = NewFileRotator("/dev/full", std::numeric_limits<std::int64_t>::max(), kNoAge);
  // /dev/full opens normally and refuses the data at each write. The second pass shows that one
  // failed write does not change how the next is reported.
  for (int i = 0; i < 2; ++i) {
    const WriteResult result = r->Write("x\n");
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message(), "write /dev/full: No space left on device");
  }
}

TEST_F(FileRotatorTest, DevicesAndPipesAreWrittenButNeverRotated) {
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // O_NONBLOCK lets this open return without a writer. It must come before the first Write,
  // because opening a pipe for writing normally waits for a reader.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto r = NewFileRotator(fifo, 0, 0ns);  // every check would fire for a regular file
  ExpectWritten(*r, "a\n");
  ExpectWritten(*r, "b\n");
  char buf[8] = {};
  EXPECT_EQ(::read(reader, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf), "a\nb\n");
  ::close(reader);
  struct stat st;
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(Exists(fifo + ".1"));
}

TEST_F(FileRotatorTest, StandardStreamsAreTheOwnDescriptorsEvenWhenSockets) {
  // A socket, as when the journal collects standard error: opening it by name fails.
  for (const auto& [path, stream] :
       {std::pair{"/dev/stdout", STDOUT_FILENO}, std::pair{"/dev/stderr", STDERR_FILENO}}) {
    SCOPED_TRACE(path);
    int sockets[2];
    // What is written to sockets[0] can be read from sockets[1], so the test can see what reached
    // the stream.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    const int saved = ::dup(stream);
    ASSERT_EQ(::dup2(sockets[0], stream), stream);
    auto r = NewFileRotator(path, 0, 0ns);  // every check would fire for a regular file
    // Results are only stored while the stream is redirected. A failing assertion would print into
    // the socket, and an ASSERT would return without restoring the stream.
    const WriteResult a = r->Write("a\n");
    const WriteResult b = r->Write("b\n");
    const Status closed = r->Close();
    // Close left the process's own stream open.
    const bool streamOpen = ::write(stream, "c\n", 2) == 2;
    // Restored before any assertion can print to it.
    ::dup2(saved, stream);
    ::close(saved);
    ::close(sockets[0]);
    char buf[16] = {};
    // MSG_DONTWAIT makes recv fail instead of hanging when nothing has arrived; the -1 is turned
    // into an empty string below.
    const ssize_t n = ::recv(sockets[1], buf, sizeof buf, MSG_DONTWAIT);
    ::close(sockets[1]);
    EXPECT_FALSE(a.error) << a.error->message();
    EXPECT_FALSE(b.error) << b.error->message();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(streamOpen);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "a\nb\nc\n");
    EXPECT_FALSE(Exists(std::string(path) + ".1"));
  }
}

TEST_F(FileRotatorTest, CloseDropsTheHandleSoALaterWriteAdoptsTheFile) {
  auto r = NewFileRotator(base, 1 << 20, kNoAge);
  // Closing before any write, with no file open yet, counts as success.
  EXPECT_TRUE(r->Close());
  ExpectWritten(*r, "a\n");
  EXPECT_TRUE(r->Close());
  // A descriptor opened now may reuse the old number; it must not receive the next line.
  const std::string other = dir / "other";
  // open returns the lowest free descriptor number, which is how the number just closed can come
  // back for another file.
  const int fd = ::open(other.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ExpectWritten(*r, "b\n");
  ::close(fd);
  EXPECT_EQ(ReadFile(base), "a\nb\n");
  EXPECT_EQ(ReadFile(other), "");
}

}  // namespace
}  // namespace plumeter::logger
