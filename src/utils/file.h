// Small file helpers with errors as values. Safe to call from any thread; a FileHandle is
// owned by one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "utils/error.h"

namespace plumeter::utils {

// No file name holds a NUL byte, and a system call would act on the part before it, so such a
// path is refused before it reaches one.
bool HoldsNul(std::string_view path);

// "<op> <path>: <description of err>", as the daemon's file errors read.
Error SystemError(std::string_view op, std::string_view path, int err);

// The refusal: "<op> <path in double quotes with escapes>: invalid argument".
Error NulPathError(std::string_view op, std::string_view path);

// True when a file-status query on the path succeeds (any kind of file), false on any failure
// (a path holding a NUL byte included).
bool FileExists(const std::string& path);

// An open read-only file descriptor, closed when the handle goes away.
class FileHandle {
 public:
  FileHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  // The rest of the file; "read <path>: <reason>" on failure (a directory fails here).
  Result<std::string> ReadAll();

 private:
  int fd_ = -1;
  std::string path_;
};

// "open <path>: <reason>" on failure; NulPathError for a path holding a NUL byte.
Result<FileHandle> OpenFile(const std::string& path);

// Opens and reads the whole file.
Result<std::string> ReadFile(const std::string& path);

}  // namespace plumeter::utils
