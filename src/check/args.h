// The checker's command line: plumeter-check-config [--strict] FILE...
#pragma once

#include <string>
#include <vector>

#include "utils/error.h"

namespace plumeter::check {

struct Args {
  bool strict = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> files;
};

// Words after the program name. "--" ends the options; "-" alone is a file name. An unknown
// option, or no file without --help or --version, is a usage error.
Result<Args> ParseArgs(const std::vector<std::string>& words);

std::string Usage(const std::string& program);

}  // namespace plumeter::check
