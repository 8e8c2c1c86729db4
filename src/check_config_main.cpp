// plumeter-check-config: checks configuration files before they are rolled out.
#include <cstdio>
#include <string>
#include <vector>

#include "check/args.h"
#include "check/check.h"
#include "check/render.h"

int main(int argc, char** argv) {
  using namespace plumeter::check;
  const std::string program = "plumeter-check-config";
  // Skips argv[0]; ParseArgs expects only the words after the program name.
  const auto args = ParseArgs(std::vector<std::string>(argv + 1, argv + argc));
  if (!args) {
    std::fprintf(stderr, "%s: %s\n%s", program.c_str(), args.error().message().c_str(),
                 Usage(program).c_str());
    return 2;
  }
  // Help is tested before version, so it wins when both are given, and either one ends the run
  // before any file is read.
  if (args->help) {
    std::fputs(Usage(program).c_str(), stdout);
    return 0;
  }
  if (args->version) {
    std::printf("%s %s\n", program.c_str(), PLUMETER_VERSION);
    return 0;
  }
  // Once set to 1 it is not reset, so a later clean file cannot hide an earlier failure, and the
  // remaining files are still checked.
  int status = 0;
  for (const std::string& file : args->files) {
    const FileReport report = CheckFile(file);
    std::fputs(Render(report, args->strict).c_str(), stdout);
    if (CountErrors(report, args->strict) > 0) status = 1;
  }
  return status;
}
