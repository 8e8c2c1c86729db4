#include "utils/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace plumeter::utils {
namespace {

// The queue with room for one signal: a pipe the handler writes the signal number into.
int g_queue[2] = {-1, -1};

void RestoreDefaults() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGINT, &dfl, nullptr);
  sigaction(SIGTERM, &dfl, nullptr);
}

// Runs in signal context: only async-signal-safe calls. The first signal puts both back to
// their default effect before anything else, so a second one is never queued.
void OnSignal(int signo) {
  const int saved = errno;
  RestoreDefaults();
  const auto b = static_cast<unsigned char>(signo);
  [[maybe_unused]] auto n = ::write(g_queue[1], &b, 1);
  errno = saved;
}

}  // namespace

const char* SignalDescription(int signo) {
  switch (signo) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    default:
      return "signal";
  }
}

void HandleSignals(const std::function<void(int signo)>& action) {
  if (::pipe2(g_queue, O_CLOEXEC) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  unsigned char signo = 0;
  ssize_t n;
  do {
    n = ::read(g_queue[0], &signo, 1);
  } while (n < 0 && errno == EINTR);
  RestoreDefaults();
  if (n == 1) action(signo);
  ::close(g_queue[0]);
  ::close(g_queue[1]);
}

}  // namespace plumeter::utils
