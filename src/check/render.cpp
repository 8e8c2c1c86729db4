/*
 * Turns a FileReport into text: the diagnostics, an aligned table of settings and a closing count.
 * IsError is the one place where strict takes effect, and both the printed labels and CountErrors
 * go through it, so the two cannot disagree.
 */
#include "check/render.h"

#include <fmt/format.h>

#include <algorithm>

namespace plumeter::check {
namespace {

bool IsError(const Diagnostic& d, bool strict) { return d.severity == Severity::kError || strict; }

std::string Plural(int n, std::string_view word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

}  // namespace

int CountErrors(const FileReport& report, bool strict) {
  return static_cast<int>(std::count_if(report.diagnostics.begin(), report.diagnostics.end(),
                                        [&](const Diagnostic& d) { return IsError(d, strict); }));
}

std::string Render(const FileReport& report, bool strict) {
  std::string out;
  for (const Diagnostic& d : report.diagnostics) {
    const std::string where = d.line == 0 ? report.path : fmt::format("{}:{}", report.path, d.line);
    const std::string key = d.key.empty() ? "" : d.key + ": ";
    const std::string instead = d.instead.empty() ? "" : "; " + d.instead;
    out += fmt::format("{}: {}: {}{}{}\n", where, IsError(d, strict) ? "error" : "warning", key,
                       d.message, instead);
  }
  std::size_t width = 0;
  for (const Setting& s : report.settings) width = std::max(width, s.key.size());
  out += fmt::format("{}: the daemon would run with:\n", report.path);
  for (const Setting& s : report.settings) {
    std::string origin = s.line == 0 ? "default" : fmt::format("file, line {}", s.line);
    if (!s.note.empty()) origin += "; " + s.note;
    // The inner braces take their value from the next argument, width, so keys are padded to the
    // longest one. With keys port and log.level, port gets five extra spaces.
    out += fmt::format("  {:<{}}  {}  ({})\n", s.key, width, s.value, origin);
  }
  const int errors = CountErrors(report, strict);
  // Whatever is not an error is a warning, so under strict this is 0.
  const int warnings = static_cast<int>(report.diagnostics.size()) - errors;
  out += fmt::format("{}: {}, {}\n", report.path, Plural(errors, "error"),
                     Plural(warnings, "warning"));
  return out;
}

}  // namespace plumeter::check
