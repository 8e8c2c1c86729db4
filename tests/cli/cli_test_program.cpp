// A tiny program on the process-wide registry, run by the tests as a real command: exit
// status, output streams, the program name and the completion scripts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/app.h"

int main(int argc, char** argv) {
  using plumeter::cli::App;
  static std::string config;
  static std::int64_t size = 0;
  static bool insecure = false;
  App().Flag("config", "Configuration file").Short('c').Default("/etc/x.yaml").String(&config);
  App().SetHelpShort('h');
  App().Flag("rate_limit_size", "rate limit size").Default("100").Int64(&size);
  App().Flag("insecure", "Ignore server certificate").Bool(&insecure);
  // As the daemon does, a line on standard error before the options are parsed.
  if (std::getenv("CLI_TEST_PROGRAM_NOISE")) std::fputs("level=info msg=starting\n", stderr);
  plumeter::cli::ParseOrExit(argc, argv);
  std::printf("config=%s size=%lld insecure=%d\n", config.c_str(), static_cast<long long>(size),
              insecure);
  return 0;
}
