/*
 * Turns a log entry into one line of start-up output, coloured and padded for a terminal,
 * key=value text otherwise. StartupFormatter asks isatty on its first line and keeps the answer,
 * so another descriptor needs a new formatter. PlainLine quotes a message that holds anything
 * beyond a small set of characters, while TerminalLine pads by characters rather than bytes, so
 * that accented text lines up.
 */
#include "logger/startup_formatter.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstddef>
#include <string_view>

#include "utils/quote.h"

namespace plumeter::logger {
namespace {

constexpr std::size_t kMessageWidth = 44;

bool IsBareChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-./@^_+").find(c) != std::string_view::npos;
}

void AppendValue(std::string& out, std::string_view value) {
  bool bare = true;
  // One character outside the set quotes the whole value: v1.0 stays bare, a:b does not, nor does
  // any non-ASCII text.
  for (char c : value) bare = bare && IsBareChar(c);
  if (bare) {
    out += value;
  } else {
    utils::AppendQuoted(out, value);
  }
}

// Characters as a terminal shows them: a UTF-8 sequence counts once, a stray byte once.
std::size_t CountCharacters(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = b0 < 0x80             ? 1
                    : (b0 & 0xE0) == 0xC0 ? 2
                    : (b0 & 0xF0) == 0xE0 ? 3
                    : (b0 & 0xF8) == 0xF0 ? 4
                                          : 1;
    // A sequence cut off by the end of the string counts byte by byte, which also keeps s[i + k]
    // in bounds.
    if (i + n > s.size()) n = 1;
    for (std::size_t k = 1; k < n; ++k) {
      // Setting n to 1 ends this loop too: the bytes C3 A9 count once, C3 41 twice.
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) n = 1;
    }
    i += n;
  }
  return count;
}

struct TerminalStyle {
  int colour;
  std::string_view tag;
};

TerminalStyle StyleOf(Level level) {
  switch (level) {
    case Level::Error:
      return {31, "ERRO"};
    case Level::Warning:
      return {33, "WARN"};
    case Level::Info:
      return {36, "INFO"};
    case Level::Debug:
      return {37, "DEBU"};
  }
  return {37, "UNKN"};
}

}  // namespace

std::string PlainLine(const Entry& entry) {
  std::string out = "level=";
  out += LevelName(entry.level);
  if (!entry.message.empty()) {
    out += " msg=";
    AppendValue(out, entry.message);
  }
  out += '\n';
  return out;
}

std::string TerminalLine(const Entry& entry) {
  const TerminalStyle style = StyleOf(entry.level);
  std::string_view message = entry.message;
  // Drops a single line end, which would otherwise put the padding on a line of its own.
  if (message.ends_with('\n')) message.remove_suffix(1);
  std::string out = fmt::format("\x1b[{}m{}\x1b[0m {}", style.colour, style.tag, message);
  const std::size_t chars = CountCharacters(message);
  // The test keeps the unsigned subtraction from wrapping: 40 characters get 4 spaces, 44 or more
  // get none.
  if (chars < kMessageWidth) out.append(kMessageWidth - chars, ' ');
  out += " \n";
  return out;
}

std::string StartupFormatter::Format(const Entry& entry) {
  if (!terminal_) terminal_ = ::isatty(fd_) == 1;
  return *terminal_ ? TerminalLine(entry) : PlainLine(entry);
}

}  // namespace plumeter::logger
