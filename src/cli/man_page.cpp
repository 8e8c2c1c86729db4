#include "cli/man_page.h"

#include <fmt/format.h>

#include <string_view>

#include "cli/usage.h"

namespace plumeter::cli {
namespace {

// Text as troff shows it literally: backslashes escaped, hyphens as minus signs (so that
// options can be copied from the page), and a leading "." or "'" kept from being a request.
std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

}  // namespace

std::string ManPage(const Application::Impl& app) {
  const std::string name = Escape(app.name);
  std::string out = fmt::format(".TH \"{}\" 1\n", name);
  out += fmt::format(".SH \"NAME\"\n{}\n", name);
  out += fmt::format(".SH \"SYNOPSIS\"\n.TP\n\\fB{} [<flags>]\\fR\n", name);
  // The application carries no description text.
  out += ".SH \"DESCRIPTION\"\n";
  out += ".SH \"OPTIONS\"\n";
  for (const auto& f : app.flags) {
    if (f.hidden) continue;
    out += fmt::format(".TP\n\\fB{}\\fR\n{}\n", Escape(FlagForm(f)), Escape(f.help));
  }
  return out + app.manSections;
}

}  // namespace plumeter::cli
