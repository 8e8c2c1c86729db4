#include "cli/usage.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "utils/quote.h"

namespace plumeter::cli {
namespace {

// Columns are counted in characters, not bytes, so that non-ASCII help still lines up.
std::size_t DisplayWidth(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

constexpr std::size_t kIndent = 2;
constexpr std::size_t kPadding = 2;
// A first column this wide or wider gets a line of its own.
constexpr std::size_t kMaxFirstColumn = 30;

// A signed decimal integer: an optional sign and digits, within 64 bits; nothing else.
std::optional<std::int64_t> ParseColumns(std::string_view text) {
  // from_chars takes a minus sign but not a plus sign; a plus must be followed by a digit.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Splits text at blanks into lines of at most width characters; a longer word stands alone,
// and so does every word when width is below 1.
std::vector<std::string> WrapWords(std::string_view text, std::int64_t width) {
  const std::size_t limit = static_cast<std::size_t>(std::max<std::int64_t>(width, 1));
  std::vector<std::string> lines;
  std::string line;
  std::size_t lineWidth = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\n\r\v\f", i);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t\n\r\v\f", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    const std::size_t wordWidth = DisplayWidth(word);
    if (!line.empty() && lineWidth + 1 + wordWidth > limit) {
      lines.push_back(std::move(line));
      line.clear();
      lineWidth = 0;
    }
    if (!line.empty()) {
      line += ' ';
      ++lineWidth;
    }
    line += word;
    lineWidth += wordWidth;
    i = end;
  }
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

std::string FlagForm(const FlagSpec& flag) {
  std::string out;
  if (flag.shortLetter != 0) out = fmt::format("-{}, ", flag.shortLetter);
  out += "--" + flag.longName;
  if (flag.IsBool()) return out;
  out += '=';
  if (!flag.defaultText) {
    std::string upper = flag.longName;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    out += upper;
  } else if (std::holds_alternative<std::string*>(flag.storage)) {
    out += utils::Quote(*flag.defaultText);
  } else {
    out += *flag.defaultText;
  }
  return out;
}

std::string UsageText(const Application::Impl& app, std::int64_t width) {
  std::vector<const FlagSpec*> shown;
  bool anyShort = false;
  for (const auto& f : app.flags) {
    if (f.hidden) continue;
    shown.push_back(&f);
    anyShort = anyShort || f.shortLetter != 0;
  }

  std::vector<std::string> firstColumns;
  std::size_t column = 0;
  for (const FlagSpec* f : shown) {
    // Long-only rows line up with the long names of rows that have a short letter.
    std::string first = (anyShort && f->shortLetter == 0 ? "    " : "") + FlagForm(*f);
    const std::size_t w = DisplayWidth(first);
    if (w < kMaxFirstColumn) column = std::max(column, w);
    firstColumns.push_back(std::move(first));
  }

  const std::size_t helpColumn = kIndent + column + kPadding;
  // A width that leaves no room after the help column wraps one word per line.
  const auto column64 = static_cast<std::int64_t>(helpColumn);
  const std::int64_t helpWidth = width > column64 ? width - column64 : 0;
  const std::string helpIndent(helpColumn, ' ');

  std::string out = fmt::format("usage: {} [<flags>]\n\nFlags:\n", app.name);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const std::string& first = firstColumns[i];
    const std::vector<std::string> lines = WrapWords(shown[i]->help, helpWidth);
    out += std::string(kIndent, ' ') + first;
    const std::size_t w = DisplayWidth(first);
    if (w >= kMaxFirstColumn && !lines.front().empty()) {
      out += '\n';
      out += helpIndent;
    } else {
      out += std::string(column - w + kPadding, ' ');
    }
    out += lines.front();
    // A row without help would otherwise end in blanks.
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += '\n';
    for (std::size_t k = 1; k < lines.size(); ++k) out += helpIndent + lines[k] + '\n';
  }
  out += '\n';
  return out;
}

std::int64_t OutputWidth(int terminalWidth) {
  if (const char* env = std::getenv("COLUMNS")) {
    if (const auto columns = ParseColumns(env)) return *columns;
  }
  if (terminalWidth > 0) return terminalWidth;
  return 80;
}

}  // namespace plumeter::cli
