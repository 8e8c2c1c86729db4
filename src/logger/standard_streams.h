// Where the logger's "standard output" and "standard error" go, and the writer of standard
// error. All functions may be called from several threads at once.
#pragma once

#include <string_view>

#include "logger/entry.h"

namespace plumeter::logger {

// 1 and 2 unless a test pointed them elsewhere.
int StandardOutputFd();
int StandardErrorFd();

// Test hook: sends the logger's standard output and standard error to other descriptors.
// The caller keeps them open for as long as the logger may use them.
void RedirectStandardStreams(int outFd, int errFd);

// Writes every byte, going on after short writes and EINTR, as one logical write. The error
// reads "write <name>: <reason>".
WriteResult WriteAll(int fd, std::string_view bytes, std::string_view name);

// The start-up output: whatever StandardErrorFd() is at the time of each write.
class StandardErrorWriter : public Writer {
 public:
  WriteResult Write(std::string_view bytes) override;
};

}  // namespace plumeter::logger
