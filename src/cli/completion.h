// Shell completion: the scripts and the candidates. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "cli/flag.h"

namespace plumeter::cli {

// A bash script whose function runs the command being completed with --completion-bash and
// the words typed so far, and offers what it prints.
std::string BashCompletionScript(const std::string& appName);
// The same, behind the zsh header and the loading of zsh's bash-compatible completion.
std::string ZshCompletionScript(const std::string& appName);

// Candidates for the words typed so far (--completion-bash itself left out), one per line.
std::string CompletionCandidates(const Application::Impl& app,
                                 const std::vector<std::string>& words);

}  // namespace plumeter::cli
