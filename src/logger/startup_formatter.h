// The start-up layout on standard error: a plain key=value form, or a coloured form when
// standard error is a terminal. Neither prints a time or a caller location.
//
// Format decides the form on its first line and is not safe for concurrent use; the logger
// calls it under its lock. PlainLine and TerminalLine are pure and thread-safe.
#pragma once

#include <optional>
#include <string>

#include "logger/entry.h"

namespace plumeter::logger {

// level=info msg="Use default config"
std::string PlainLine(const Entry& entry);

// ESC[36mINFO ESC[0m, a space, the message padded to 44 characters, a space, a line feed.
std::string TerminalLine(const Entry& entry);

class StartupFormatter : public Formatter {
 public:
  // fd is the descriptor whose terminal status picks the form.
  explicit StartupFormatter(int fd) : fd_(fd) {}
  std::string Format(const Entry& entry) override;

 private:
  int fd_;
  std::optional<bool> terminal_;
};

}  // namespace plumeter::logger
