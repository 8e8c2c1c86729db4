/*
 * Builds one log line by copying the template and filling its placeholders step by step. A
 * replacement takes the first match in the whole line, so order matters: the message goes in
 * early, and in the default layout the placeholders still open stand ahead of it and are found
 * first. Fields are turned to text by type, and those without a text are left out.
 */
#include "formatter/formatter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <type_traits>

#include "formatter/timestamp.h"

namespace plumeter::formatter {
namespace {

void ReplaceFirst(std::string& text, std::string_view placeholder, std::string_view value) {
  const auto at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

std::string UpperLevelName(Level level) {
  std::string name(LevelName(level));
  // The lambda takes unsigned char because toupper is undefined for negative values, which a plain
  // char can hold.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return name;
}

// The value text of a field, or nothing for the kinds the layout skips.
std::optional<std::string> FieldText(const FieldValue& value) {
  return std::visit(
      [](const auto& v) -> std::optional<std::string> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) {
          return DateTimeWithZone(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return std::string(v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return fmt::format("{}", v);
        } else {
          return std::nullopt;
        }
      },
      value);
}

}  // namespace

std::string Formatter::Format(const Entry& entry) const {
  std::string line(LogFormat.empty() ? kDefaultLogFormat : std::string_view(LogFormat));
  line.reserve(line.size() + entry.message.size() + 96);

  ReplaceFirst(
      line, "%time%",
      TimestampFormat.empty() ? Rfc3339Nano(entry.time) : Strftime(entry.time, TimestampFormat));
  ReplaceFirst(line, "%message%", entry.message);
  ReplaceFirst(line, "%levelname%", UpperLevelName(entry.level));
  if (entry.caller) {
    ReplaceFirst(line, "%lineno%", fmt::format("{}", entry.caller->line));
    ReplaceFirst(line, "%filename%", entry.caller->file);
  } else {
    // Without a caller the brackets and colon go too, which needs the group spelled exactly like
    // this in the template.
    ReplaceFirst(line, "[%filename%:%lineno%]", "");
  }
  for (const auto& [name, value] : entry.fields) {
    if (auto text = FieldText(value)) {
      // Putting the placeholder back behind the field gives the next one its place: a=1 and b=2
      // leave "a=1 b=2 %extends%", and the last placeholder is removed after the loop.
      ReplaceFirst(line, "%extends%", fmt::format("{}={} %extends%", name, *text));
    }
  }
  ReplaceFirst(line, "%extends%", "");
  return line;
}

}  // namespace plumeter::formatter
