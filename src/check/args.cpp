/*
 * Turns the command words into an Args record in one pass from left to right, and builds the help
 * text. An unknown option ends the pass at once, while the need for at least one file is judged
 * only after the last word, when it is known whether help or version was asked for.
 */
#include "check/args.h"

#include <fmt/format.h>

namespace plumeter::check {

Result<Args> ParseArgs(const std::vector<std::string>& words) {
  Args args;
  bool options = true;
  for (const std::string& w : words) {
    // The first "--" clears options, so the words "-- --strict" give one file named "--strict",
    // and a second "--" is a file name too.
    if (options && w == "--") {
      options = false;
    } else if (options && w == "--strict") {
      args.strict = true;
    } else if (options && (w == "--help" || w == "-h")) {
      args.help = true;
    } else if (options && w == "--version") {
      args.version = true;
    } else if (options && w.size() > 1 && w.front() == '-') {
      return Fail(fmt::format("unknown option {}", w));
    } else {
      args.files.push_back(w);
    }
  }
  if (args.files.empty() && !args.help && !args.version) return Fail("no file to check");
  return args;
}

std::string Usage(const std::string& program) {
  return fmt::format(
      "usage: {} [--strict] FILE...\n"
      "\n"
      "Checks plumeter configuration files with the daemon's own decoder and rules: prints\n"
      "every problem the daemon would log for each file, every key that names no setting, and\n"
      "the settings the daemon would run with, each with where it came from.\n"
      "\n"
      "  --strict    warnings (unknown keys, an unknown log level) count as errors\n"
      "  -h, --help  this text\n"
      "  --version   the version\n"
      "\n"
      "Exit status: 0 when every file applies cleanly, 1 when a file has an error, 2 on a\n"
      "usage error.\n",
      program);
}

}  // namespace plumeter::check
