// Errors are values: an operation that can fail returns MaybeError or Result<T>.
// Exceptions stay inside library boundaries and never cross a thread.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace plumeter {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  bool operator==(const Error&) const = default;

  // Wraps a cause the way "failed to fetch data: %w" does: the cause's text stays inside.
  static Error Wrap(std::string_view prefix, const Error& cause) {
    return Error(fmt::format("{}{}", prefix, cause.message()));
  }

 private:
  std::string message_;
};

// Absence of an error means success.
using MaybeError = std::optional<Error>;

template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace plumeter

// An error prints as its message (the %v of the daemon's message formats).
template <>
struct fmt::formatter<plumeter::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const plumeter::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
