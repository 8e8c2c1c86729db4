#include "logger/file_rotator.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

#include "logger/standard_streams.h"
#include "utils/file.h"

namespace plumeter::logger {
namespace {

constexpr std::int64_t kMaxNanos = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinNanos = std::numeric_limits<std::int64_t>::min();

std::string ParentDirectory(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p with 0755 (less the umask); failures are left for the first open to report.
void CreateDirectories(const std::string& dir) {
  for (std::size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    const std::string prefix = dir.substr(0, at);
    if (!prefix.empty()) ::mkdir(prefix.c_str(), 0755);
    if (at == std::string::npos) return;
  }
}

std::int64_t SaturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kMaxNanos : kMinNanos;
  return out;
}

// A modification time far outside the nanosecond range must not overflow the age check.
std::chrono::system_clock::time_point FromTimespec(const timespec& ts) {
  std::int64_t nanos;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(ts.tv_sec), 1'000'000'000, &nanos) ||
      __builtin_add_overflow(nanos, static_cast<std::int64_t>(ts.tv_nsec), &nanos)) {
    nanos = ts.tv_sec < 0 ? kMinNanos : kMaxNanos;
  }
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(nanos)));
}

template <class TimePoint>
std::int64_t NanosSince(TimePoint start) {
  using std::chrono::nanoseconds;
  const auto now = std::chrono::time_point_cast<nanoseconds>(TimePoint::clock::now());
  const auto from = std::chrono::time_point_cast<nanoseconds>(start);
  return SaturatingSub(now.time_since_epoch().count(), from.time_since_epoch().count());
}

// The process's own standard output or error for their /dev names. Under a service manager
// they are often a socket (the journal), which cannot be opened again by name (ENXIO).
int StandardStream(const std::string& path) {
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  return -1;
}

}  // namespace

std::shared_ptr<FileRotator> NewFileRotator(std::string path, std::int64_t maxSize,
                                            std::chrono::nanoseconds maxAge) {
  return std::make_shared<FileRotator>(std::move(path), maxSize, maxAge);
}

FileRotator::FileRotator(std::string path, std::int64_t maxSize_, std::chrono::nanoseconds maxAge_)
    : basePath(std::move(path)), maxSize(maxSize_), maxAge(maxAge_) {
  // The directory of the part before a NUL is no directory of this path; the first write
  // reports the path instead.
  if (utils::HoldsNul(basePath)) return;
  const std::string dir = ParentDirectory(basePath);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) CreateDirectories(dir);
}

FileRotator::~FileRotator() {
  if (current >= 0) ::close(current);
}

std::string FileRotator::getLogPath(int n) const { return fmt::format("{}.{}", basePath, n); }

WriteResult FileRotator::Write(std::string_view bytes) {
  if (auto status = setupCurrent(); !status) return {0, std::move(status).error()};
  if (shouldRotate()) {
    if (auto status = rotate(); !status) return {0, std::move(status).error()};
  }
  WriteResult r = WriteAll(current, bytes, basePath);
  if (!r.error) size += static_cast<std::int64_t>(r.written);
  return r;
}

Status FileRotator::Close() {
  if (current < 0) return {};
  const int fd = current;
  current = -1;
  if (::close(fd) != 0) return Fail(utils::SystemError("close", basePath, errno));
  return {};
}

Status FileRotator::setupCurrent() {
  if (current >= 0) return {};
  // Refused before the status query, which would look at the part before the NUL. No file is
  // ever held for such a path, so no rotation can act on its backups either.
  if (utils::HoldsNul(basePath)) return Fail(utils::NulPathError("stat", basePath));
  if (const int stream = StandardStream(basePath); stream >= 0) {
    // A copy of the descriptor, so that Close never closes the process's own stream.
    const int fd = ::fcntl(stream, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return Fail(utils::SystemError("open", basePath, errno));
    startEmpty(fd, /*canRotate=*/false);
    return {};
  }
  struct stat st;
  if (::stat(basePath.c_str(), &st) == 0) {
    const int fd = ::open(basePath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return Fail(utils::SystemError("open", basePath, errno));
    current = fd;
    rotatable = S_ISREG(st.st_mode);
    size = static_cast<std::int64_t>(st.st_size);
    startTime = FromTimespec(st.st_mtim);
    return {};
  }
  if (errno != ENOENT) return Fail(utils::SystemError("stat", basePath, errno));
  return createBase();
}

Status FileRotator::createBase() {
  const int fd = ::open(basePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(utils::SystemError("open", basePath, errno));
  startEmpty(fd, /*canRotate=*/true);
  return {};
}

void FileRotator::startEmpty(int fd, bool canRotate) {
  current = fd;
  rotatable = canRotate;
  size = 0;
  startTime = std::chrono::steady_clock::now();
}

bool FileRotator::shouldRotate() const {
  if (!rotatable) return false;
  if (size > maxSize) return true;
  return std::visit([](auto start) { return NanosSince(start); }, startTime) > maxAge.count();
}

Status FileRotator::rotate() {
  // Whatever happens below, the old descriptor is gone: close releases it even when it
  // reports an error, and a failed rotation must leave nothing to write to. The next line's
  // setupCurrent then adopts or creates the base file and the rotation is tried again.
  if (auto status = Close(); !status) return status;
  for (int n = keepFiles - 1; n >= 1; --n) {
    const std::string from = getLogPath(n);
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) continue;
    if (n == keepFiles - 1) {
      if (::unlink(from.c_str()) != 0) return Fail(utils::SystemError("remove", from, errno));
    } else {
      const std::string to = getLogPath(n + 1);
      if (::rename(from.c_str(), to.c_str()) != 0) {
        return Fail(utils::SystemError("rename", fmt::format("{} {}", from, to), errno));
      }
    }
  }
  const std::string first = getLogPath(1);
  if (::rename(basePath.c_str(), first.c_str()) != 0) {
    return Fail(utils::SystemError("rename", fmt::format("{} {}", basePath, first), errno));
  }
  return createBase();
}

}  // namespace plumeter::logger
