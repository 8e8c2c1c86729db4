/*
 * Reads an argument file in chunks and splits it at LF into one word per line. A line can span
 * several reads, so its text gathers in a string that outlives each chunk and goes to AddLine once
 * its end is found. Both size limits are checked as bytes arrive, and a failure returns an error
 * in place of the words gathered so far.
 */
#include "cli/args_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "utils/file.h"
#include "utils/quote.h"

namespace plumeter::cli {
namespace {

// Closes the descriptor on every return path of ReadArgsFile; copying is deleted because two
// owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Error ReadError(const std::string& path, std::string_view reason) {
  return Error(fmt::format("failed to read arguments from {}: {}", utils::Quote(path), reason));
}

void AddLine(std::vector<std::string>& words, std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!line.starts_with('#')) words.push_back(std::move(line));
  // A moved-from string has an unspecified value, so it is cleared before the next line is
  // gathered.
  line.clear();
}

}  // namespace

Result<std::vector<std::string>> ReadArgsFile(const std::string& path) {
  // open takes a C string, which would end at an embedded NUL and name a different file.
  if (utils::HoldsNul(path)) {
    return Fail(
        fmt::format("failed to open arguments file {}: invalid argument", utils::Quote(path)));
  }
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return Fail(fmt::format("failed to open arguments file {}: {}", utils::Quote(path),
                            std::strerror(errno)));
  }

  std::vector<std::string> words;
  std::string line;
  std::size_t lineNumber = 1;
  std::size_t total = 0;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ReadError(path, std::strerror(errno)));
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    if (total > kMaxArgsFileBytes) {
      return Fail(ReadError(path, fmt::format("file is larger than {} bytes", kMaxArgsFileBytes)));
    }
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t lf = chunk.find('\n');
      line.append(chunk.substr(0, lf));
      // A trailing CR still counts here: 65535 bytes pass, 65536 fail.
      if (line.size() >= kMaxArgsLineBytes) {
        return Fail(ReadError(
            path, fmt::format("line {} is {} bytes or longer", lineNumber, kMaxArgsLineBytes)));
      }
      if (lf == std::string_view::npos) break;
      AddLine(words, line);
      ++lineNumber;
      chunk.remove_prefix(lf + 1);
    }
  }
  // A last line without a line end still counts; an empty remainder is no line at all.
  if (!line.empty()) AddLine(words, line);
  return words;
}

}  // namespace plumeter::cli
