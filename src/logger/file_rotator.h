// The log file: appends each line to the live file and, before a write, rotates it once it
// has grown past a size or outlived an age, keeping the live file plus four numbered backups
// (path.1 newest .. path.4 oldest). Files numbered .5 and above are never touched. Only a
// regular file is rotated; a device or pipe at the path is written to as it is, and
// /dev/stdout and /dev/stderr mean the process's own descriptors, whatever they are.
//
// Not thread-safe: the logger calls Write under its lock, and nothing else may call it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "logger/entry.h"

namespace plumeter::logger {

class FileRotator : public Writer {
 public:
  // Creates the parent directory when it is missing (a failure shows up at the first write);
  // opens nothing.
  FileRotator(std::string path, std::int64_t maxSize, std::chrono::nanoseconds maxAge);
  ~FileRotator() override;
  FileRotator(const FileRotator&) = delete;
  FileRotator& operator=(const FileRotator&) = delete;

  // One line: opens or adopts the live file if none is held, rotates if due, then writes
  // every byte. On error the line is not counted; the next call starts again from the open.
  WriteResult Write(std::string_view bytes) override;

  // Closes the live file. The handle is dropped as well, so a later Write adopts the file
  // again instead of writing to a closed (and possibly reused) descriptor.
  Status Close();

  std::string getLogPath(int n) const;

 private:
  using MonotonicStart = std::chrono::steady_clock::time_point;  // a file we created
  using WallStart = std::chrono::system_clock::time_point;       // an adopted file's mtime

  Status setupCurrent();
  bool shouldRotate() const;
  Status rotate();
  Status createBase();
  // Holds fd as the live file, empty and started now.
  void startEmpty(int fd, bool canRotate);

  std::string basePath;
  std::int64_t maxSize;
  std::chrono::nanoseconds maxAge;
  int current = -1;
  std::int64_t size = 0;
  std::variant<MonotonicStart, WallStart> startTime;
  int keepFiles = 5;
  // False for a device or a pipe given as the log path (/dev/stdout, /dev/null): renaming
  // such a node away and leaving a regular file in its place would break the system.
  bool rotatable = true;
};

std::shared_ptr<FileRotator> NewFileRotator(std::string path, std::int64_t maxSize,
                                            std::chrono::nanoseconds maxAge);

}  // namespace plumeter::logger
