// The interfaces a log line passes through: a formatter renders the entry, a writer stores the
// line. The entry itself is the formatter module's type.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "formatter/entry.h"
#include "utils/error.h"

namespace plumeter::logger {

using formatter::Caller;
using formatter::Entry;
using formatter::Level;
using formatter::LevelName;

// Renders one entry into the bytes of one line. Called under the logger lock, so an
// implementation needs no lock of its own. Never fails.
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual std::string Format(const Entry& entry) = 0;
};

struct WriteResult {
  std::size_t written = 0;
  std::optional<Error> error;
};

// Receives each rendered line in one call, under the logger lock.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual WriteResult Write(std::string_view bytes) = 0;
};

}  // namespace plumeter::logger
