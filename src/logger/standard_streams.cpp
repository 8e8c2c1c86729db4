/*
 * Keeps both descriptors in atomics, so a redirect reaches later writes without a lock:
 * StandardErrorWriter looks its descriptor up on every call before entering the shared write loop.
 */
#include "logger/standard_streams.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "utils/file.h"

namespace plumeter::logger {
namespace {
std::atomic<int> g_outFd{STDOUT_FILENO};
std::atomic<int> g_errFd{STDERR_FILENO};
}  // namespace

int StandardOutputFd() { return g_outFd.load(std::memory_order_acquire); }
int StandardErrorFd() { return g_errFd.load(std::memory_order_acquire); }

void RedirectStandardStreams(int outFd, int errFd) {
  g_outFd.store(outFd, std::memory_order_release);
  g_errFd.store(errFd, std::memory_order_release);
}

WriteResult WriteAll(int fd, std::string_view bytes, std::string_view name) {
  WriteResult result;
  // If the first write takes 4 of 10 bytes, the next starts at offset 4 with 6 left; empty input
  // makes no system call and succeeds.
  while (result.written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + result.written, bytes.size() - result.written);
    if (n < 0 && errno == EINTR) continue;
    // An error; a write that makes no progress would loop for ever, so it is one too (EIO).
    if (n <= 0) {
      // errno is meaningful only after a negative return; result.written still counts the bytes
      // already accepted.
      result.error = utils::SystemError("write", name, n < 0 ? errno : EIO);
      return result;
    }
    result.written += static_cast<std::size_t>(n);
  }
  return result;
}

WriteResult StandardErrorWriter::Write(std::string_view bytes) {
  return WriteAll(StandardErrorFd(), bytes, "/dev/stderr");
}

}  // namespace plumeter::logger
