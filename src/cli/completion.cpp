#include "cli/completion.h"

#include <fmt/format.h>

#include <string_view>

namespace plumeter::cli {
namespace {

// The name as a shell word, so that any program name is safe to register.
std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Function names may only use a few characters; the rest become "_".
std::string FunctionName(std::string_view appName) {
  std::string out = "_";
  for (char c : appName) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += ok ? c : '_';
  }
  return out + "_bash_autocomplete";
}

}  // namespace

// The program's standard error is discarded: whatever it logs while starting would otherwise
// land in the terminal in the middle of the word being completed.
std::string BashCompletionScript(const std::string& appName) {
  const std::string fn = FunctionName(appName);
  return fmt::format(
      R"(
{0}() {{
    local cur opts
    COMPREPLY=()
    cur="${{COMP_WORDS[COMP_CWORD]}}"
    opts=$( "${{COMP_WORDS[0]}}" --completion-bash "${{COMP_WORDS[@]:1:$COMP_CWORD}}" 2>/dev/null )
    COMPREPLY=( $(compgen -W "${{opts}}" -- "${{cur}}") )
    return 0
}}
complete -F {0} -o default {1}
)",
      fn, ShellQuote(appName));
}

// compinit is the user's shell start-up's to run (Debian's zsh loads vendor-completions);
// running it again here would reset every completion already defined.
std::string ZshCompletionScript(const std::string& appName) {
  return fmt::format(
             "#compdef {}\n"
             "autoload -U bashcompinit && bashcompinit\n",
             appName) +
         BashCompletionScript(appName);
}

std::string CompletionCandidates(const Application::Impl& app,
                                 const std::vector<std::string>& words) {
  // Only a word that starts an unfinished long option, last or one before last, asks for the
  // option names; anything else is left to the shell's default completion.
  auto wantsNames = [&](const std::string& w) {
    return w.starts_with("--") && app.FindLong(std::string_view(w).substr(2)) == nullptr;
  };
  bool offer = false;
  if (!words.empty()) {
    const std::string& last = words.back();
    if (last.starts_with("--")) {
      offer = wantsNames(last);
    } else if (words.size() >= 2) {
      offer = wantsNames(words[words.size() - 2]);
    }
  }
  if (!offer) return "";
  std::string out;
  for (const auto& f : app.flags) {
    if (f.hidden) continue;
    out += "--" + f.longName + "\n";
  }
  return out;
}

}  // namespace plumeter::cli
