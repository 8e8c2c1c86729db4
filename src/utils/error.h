// Errors are values: an operation that can fail returns Result<T> or Status.
// Exceptions stay inside library boundaries and never cross a thread.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace plumeter {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

  // Wraps a cause the way "failed to fetch data: %w" does: the cause's text stays inside.
  static Error Wrap(std::string_view prefix, const Error& cause) {
    return Error(fmt::format("{}{}", prefix, cause.message()));
  }

 private:
  std::string message_;
};

// An operation that can fail returns Result<T> (Status when there is no value): its truth
// means success, as everywhere in the code base.
template <class T>
using Result = tl::expected<T, Error>;
using Status = Result<void>;

// The failure side of a Result: `return Fail(Error::Wrap("...: ", cause));`.
inline tl::unexpected<Error> Fail(Error error) { return tl::unexpected<Error>(std::move(error)); }
inline tl::unexpected<Error> Fail(std::string message) { return Fail(Error(std::move(message))); }

}  // namespace plumeter

// An error prints as its message (the %v of the daemon's message formats).
template <>
struct fmt::formatter<plumeter::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const plumeter::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
