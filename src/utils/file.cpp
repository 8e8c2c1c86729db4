/*
 * Reads files through raw descriptors and turns failed calls into error values naming the
 * operation and path. Paths are checked for NUL bytes before they become C strings; an opened
 * descriptor then belongs to a handle that closes it on destruction.
 */
#include "utils/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "utils/quote.h"

namespace plumeter::utils {

// Takes the error number as an argument, so the caller captures errno before other calls can
// change it.
Error SystemError(std::string_view op, std::string_view path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, std::system_category().message(err)));
}

bool HoldsNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

Error NulPathError(std::string_view op, std::string_view path) {
  return Error(fmt::format("{} {}: invalid argument", op, Quote(path)));
}

bool FileExists(const std::string& path) {
  if (HoldsNul(path)) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Leaves -1 behind, so the moved-from handle's destructor does not close the descriptor a second
// time.
FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// Continues from the descriptor's current offset, so a second call after success normally returns
// an empty string.
Result<std::string> FileHandle::ReadAll() {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("read", path_, errno));
    }
    // A short read is not the end; only a read of 0 bytes is.
    out.append(buf, static_cast<std::size_t>(n));
  }
}

Result<FileHandle> OpenFile(const std::string& path) {
  if (HoldsNul(path)) return Fail(NulPathError("open", path));
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  return FileHandle(fd, path);
}

Result<std::string> ReadFile(const std::string& path) {
  auto file = OpenFile(path);
  if (!file) return Fail(file.error());
  return file->ReadAll();
}

}  // namespace plumeter::utils
