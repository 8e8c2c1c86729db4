/*
 * Keeps the registry of command-line options: a list of flags plus two indexes from long name and
 * short letter to a position in it. Application::Flag appends an entry and returns a FlagClause,
 * whose chained calls fill in that entry. Declaration mistakes do not stop anything; the first one
 * is stored in declarationError and later ones are dropped.
 */
#include "cli/app.h"

#include <fmt/format.h>

#include <utility>

#include "cli/flag.h"

namespace plumeter::cli {

const FlagSpec* Application::Impl::FindLong(std::string_view longName) const {
  auto it = byLong.find(longName);
  return it == byLong.end() ? nullptr : &flags[it->second];
}

const FlagSpec* Application::Impl::FindShort(char letter) const {
  auto it = byShort.find(letter);
  return it == byShort.end() ? nullptr : &flags[it->second];
}

// The built-in flags must be declared before any other, as their positions in the list double as
// Builtin values.
Application::Application(std::string name) : impl_(new Impl) {
  impl_->name = std::move(name);
  // Same order as the Builtin enum.
  Flag("help", "Show context-sensitive help (also try --help-long and --help-man).")
      .Bool(&impl_->builtinValues[kHelp]);
  Flag("help-long", "Generate long help.").Hidden().Bool(&impl_->builtinValues[kHelpLong]);
  Flag("help-man", "Generate a man page.").Hidden().Bool(&impl_->builtinValues[kHelpMan]);
  Flag("completion-bash", "Output possible completions for the given args.")
      .Hidden()
      .Bool(&impl_->builtinValues[kCompletionBash]);
  Flag("completion-script-bash", "Generate completion script for bash.")
      .Hidden()
      .Bool(&impl_->builtinValues[kCompletionScriptBash]);
  Flag("completion-script-zsh", "Generate completion script for ZSH.")
      .Hidden()
      .Bool(&impl_->builtinValues[kCompletionScriptZsh]);
}

Application::~Application() { delete impl_; }

FlagClause Application::Flag(std::string longName, std::string help) {
  const std::size_t index = impl_->flags.size();
  // A repeated name still gets its own entry, so the returned clause has something to fill in, but
  // lookups keep finding the first declaration.
  if (impl_->byLong.contains(longName)) {
    if (!impl_->declarationError) {
      impl_->declarationError = fmt::format("duplicate long flag --{}", longName);
    }
  } else {
    impl_->byLong.emplace(longName, index);
  }
  FlagSpec flag;
  flag.longName = std::move(longName);
  flag.help = std::move(help);
  impl_->flags.push_back(std::move(flag));
  return FlagClause(this, index);
}

// Relies on the help flag sitting at position kHelp, which the constructor's order ensures.
void Application::SetHelpShort(char letter) { FlagClause(this, kHelp).Short(letter); }

void Application::SetName(std::string name) { impl_->name = std::move(name); }

void Application::SetManSections(std::string troff) { impl_->manSections = std::move(troff); }

FlagClause& FlagClause::Short(char letter) {
  auto& impl = *app_->impl_;
  FlagSpec& flag = Declared();
  // The old letter is released before the new one is tested, so giving a flag its own letter again
  // is no duplicate. If the new letter is refused, the flag is left with none. A nonzero
  // shortLetter thus means that byShort maps that letter to this flag.
  if (flag.shortLetter != 0) impl.byShort.erase(flag.shortLetter);
  flag.shortLetter = 0;
  if (letter == 0 || letter == '-' || static_cast<unsigned char>(letter) >= 0x80) {
    if (!impl.declarationError) {
      impl.declarationError = fmt::format("invalid short flag for --{}", flag.longName);
    }
    return *this;
  }
  if (impl.byShort.contains(letter)) {
    if (!impl.declarationError) {
      impl.declarationError = fmt::format("duplicate short flag -{}", letter);
    }
    return *this;
  }
  flag.shortLetter = letter;
  impl.byShort.emplace(letter, index_);
  return *this;
}

// Looks the entry up by index on each call, so a clause stays valid while later declarations
// extend the list.
FlagSpec& FlagClause::Declared() const { return app_->impl_->flags[index_]; }

FlagClause& FlagClause::Default(std::string text) {
  Declared().defaultText = std::move(text);
  return *this;
}

FlagClause& FlagClause::Hidden() {
  Declared().hidden = true;
  return *this;
}

void FlagClause::String(std::string* storage) { Declared().storage = storage; }
void FlagClause::Bool(bool* storage) { Declared().storage = storage; }
void FlagClause::Duration(std::chrono::nanoseconds* storage) { Declared().storage = storage; }
void FlagClause::Int64(std::int64_t* storage) { Declared().storage = storage; }

Application& App() {
  // Built on the first call, so options declared during static initialisation in different source
  // files find a ready registry whichever of them runs first.
  static Application app("plumeter");
  return app;
}

}  // namespace plumeter::cli
