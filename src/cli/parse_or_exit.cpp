#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cli/app.h"

namespace plumeter::cli {
namespace {

// Columns of the terminal on fd, or 0 when fd is not a terminal.
int TerminalWidth(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

// The last path element: "/usr/bin/plumeter" and "plumeter/" both give "plumeter".
std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
  return std::string(path);
}

void WriteAll(std::FILE* stream, const std::string& text) {
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void ParseOrExit(int argc, char** argv) {
  Application& app = App();
  if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') app.SetName(BaseName(argv[0]));
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  Outcome outcome = app.Parse(args, TerminalWidth(STDOUT_FILENO), TerminalWidth(STDERR_FILENO));
  if (!outcome.exit) return;
  WriteAll(stdout, outcome.out);
  WriteAll(stderr, outcome.err);
  std::exit(outcome.status);
}

}  // namespace plumeter::cli
