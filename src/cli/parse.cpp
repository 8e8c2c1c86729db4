// The parsing algorithm: read the words, match options, then apply values and decide what
// the process does next.
#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "cli/app.h"
#include "cli/completion.h"
#include "cli/flag.h"
#include "cli/lexer.h"
#include "cli/man_page.h"
#include "cli/usage.h"
#include "cli/values.h"

namespace plumeter::cli {
namespace {

struct Given {
  std::size_t index;
  std::string value;  // "true"/"false" for booleans
};

// Both members can be filled at once: given keeps what was read before the error, so Parse can
// still answer an earlier --help-man.
struct ReadResult {
  std::vector<Given> given;
  std::optional<std::string> error;
};

ReadResult ReadOptions(const Application::Impl& app, const std::vector<std::string>& args) {
  ReadResult r;
  Lexer lexer(app, args);
  auto fail = [&](std::string message) {
    r.error = std::move(message);
    return r;
  };
  for (;;) {
    Token t = lexer.Next();
    switch (t.type) {
      case Token::Type::End:
        return r;
      case Token::Type::Error:
        return fail(std::move(t.text));
      case Token::Type::Value:
        return fail("unexpected " + t.text);
      case Token::Type::Long:
      case Token::Type::Short:
        break;
    }

    const bool isLong = t.type == Token::Type::Long;
    const std::string written = (isLong ? "--" : "-") + t.text;
    const FlagSpec* flag = nullptr;
    bool negated = false;
    if (isLong) {
      flag = app.FindLong(t.text);
      if (!flag && t.text.starts_with("no-")) {
        flag = app.FindLong(std::string_view(t.text).substr(3));
        negated = true;
        // Only booleans have a negated form.
        if (flag && !flag->IsBool()) flag = nullptr;
      }
      if (!flag) return fail(fmt::format("unknown long flag '{}'", written));
    } else {
      if (t.text.size() == 1) flag = app.FindShort(t.text[0]);
      if (!flag) return fail(fmt::format("unknown short flag '{}'", written));
    }
    const auto index = static_cast<std::size_t>(flag - app.flags.data());

    if (flag->IsBool()) {
      r.given.push_back(Given{index, negated ? "false" : "true"});
      continue;
    }
    Token value = lexer.Next();
    // A broken @file in value position is reported as itself, not as a missing value.
    if (value.type == Token::Type::Error) return fail(std::move(value.text));
    if (value.type != Token::Type::Value) {
      return fail(fmt::format("expected argument for flag '{}'", written));
    }
    r.given.push_back(Given{index, std::move(value.text)});
  }
}

bool WasGiven(const std::vector<Given>& given, std::size_t index) {
  return std::ranges::any_of(given, [&](const Given& g) { return g.index == index; });
}

Outcome Exit(int status, std::string out, std::string err) {
  return Outcome{true, status, std::move(out), std::move(err)};
}

}  // namespace

Outcome Application::Parse(const std::vector<std::string>& args, int stdoutWidth, int stderrWidth) {
  const Impl& app = *impl_;
  auto errorOutcome = [&](const std::string& message) {
    return Exit(1, "", fmt::format("{}: error: {}, try --help\n", app.name, message));
  };
  if (app.declarationError) return errorOutcome(*app.declarationError);

  ReadResult read = ReadOptions(app, args);
  const bool helpGiven = WasGiven(read.given, kHelp);

  // Step 1: defaults. Errors here and in step 2 wait until help has had its chance.
  std::optional<std::string> heldError;
  if (!helpGiven) {
    for (std::size_t i = 0; i < app.flags.size(); ++i) {
      const FlagSpec& f = app.flags[i];
      if (!f.defaultText || WasGiven(read.given, i)) continue;
      if (auto status = StoreValue(f, *f.defaultText); !status && !heldError) {
        heldError = status.error().message();
      }
    }
  }

  // Step 2: given values in command-line order.
  std::vector<bool> seen(app.flags.size(), false);
  for (const Given& g : read.given) {
    if (heldError) break;
    const FlagSpec& f = app.flags[g.index];
    if (seen[g.index]) {
      heldError = fmt::format("flag '{}' cannot be repeated", f.longName);
      break;
    }
    seen[g.index] = true;
    if (auto status = StoreValue(f, g.value); !status) heldError = status.error().message();
  }

  // Step 3: built-in generators. Completion goes by the value, so --no-completion-bash
  // does not switch it on; the others by presence.
  if (app.builtinValues[kCompletionBash]) {
    std::vector<std::string> words;
    for (const auto& a : args) {
      if (a != "--completion-bash") words.push_back(a);
    }
    return Exit(0, CompletionCandidates(app, words), "");
  }
  for (const Given& g : read.given) {
    switch (g.index) {
      case kHelpLong:
        return Exit(0, UsageText(app, OutputWidth(stdoutWidth)), "");
      case kHelpMan:
        return Exit(0, ManPage(app), "");
      case kCompletionScriptBash:
        return Exit(0, BashCompletionScript(app.name), "");
      case kCompletionScriptZsh:
        return Exit(0, ZshCompletionScript(app.name), "");
      default:
        break;
    }
  }

  if (read.error) return errorOutcome(*read.error);

  // Step 4: help wins over a bad value.
  if (helpGiven) return Exit(0, "", UsageText(app, OutputWidth(stderrWidth)));

  // Step 5.
  if (heldError) return errorOutcome(*heldError);
  return Outcome{};
}

}  // namespace plumeter::cli
