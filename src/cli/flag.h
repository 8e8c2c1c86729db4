// The registry's internal records. Not thread-safe: built at process start and parsed once,
// on one thread, before any other thread reads the values.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/app.h"

namespace plumeter::cli {

// Where the option's value goes; its type is the option's kind. Until a kind is chosen the
// option is a boolean without storage (a null bool*).
using Storage = std::variant<bool*, std::string*, std::chrono::nanoseconds*, std::int64_t*>;

struct FlagSpec {
  std::string longName;
  char shortLetter = 0;  // 0: none
  std::string help;
  std::optional<std::string> defaultText;
  bool hidden = false;
  Storage storage;

  bool IsBool() const { return std::holds_alternative<bool*>(storage); }
};

// Indices of the options that the registry itself declares, in their fixed order.
enum Builtin : std::size_t {
  kHelp = 0,
  kHelpLong,
  kHelpMan,
  kCompletionBash,
  kCompletionScriptBash,
  kCompletionScriptZsh,
  kBuiltinCount
};

struct Application::Impl {
  std::string name;
  std::vector<FlagSpec> flags;
  std::map<std::string, std::size_t, std::less<>> byLong;
  std::map<char, std::size_t> byShort;
  std::string manSections;
  // Values of the built-in options.
  bool builtinValues[kBuiltinCount] = {};
  // A mistake made while declaring (a name or letter used twice); reported by Parse.
  std::optional<std::string> declarationError;

  const FlagSpec* FindLong(std::string_view name) const;
  const FlagSpec* FindShort(char letter) const;
};

}  // namespace plumeter::cli
