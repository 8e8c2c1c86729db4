// Serves arbitrary bytes as the monitor agent's whole answer, over a real loopback connection,
// to the daemon's fetch (response parsing, interim answers, chunked and close-delimited bodies,
// gzip, the body bound). Any crash, sanitizer report or hang is a finding, and so is a body
// over the bound or an error outside the fetch's stages.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "check.h"
#include "fetch/fetch.h"

namespace {

constexpr std::size_t kBound = 1 << 20;

// One loopback listener on its own thread; answers each connection with the current input.
class Upstream {
 public:
  Upstream() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    plumeter::fuzz::Check(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                              listen(fd_, 8) == 0 &&
                              getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0,
                          "cannot listen on the loopback");
    port_ = ntohs(addr.sin_port);
    std::thread([this] { Loop(); }).detach();
  }
  void SetAnswer(std::string_view answer) {
    std::lock_guard lock(mu_);
    answer_ = answer;
  }
  int port() const { return port_; }

 private:
  void Loop() {
    for (;;) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      Serve(c);
      close(c);
    }
  }
  // Reads the request, writes the answer, says it is done, and waits (briefly) for the
  // client to close, so that the answer is never cut by a reset.
  void Serve(int c) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && Readable(c, 2000)) {
      const ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::string answer;
    {
      std::lock_guard lock(mu_);
      answer = answer_;
    }
    for (std::size_t sent = 0; sent < answer.size();) {
      const ssize_t n = send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
    shutdown(c, SHUT_WR);
    while (Readable(c, 2000) && read(c, buf, sizeof buf) > 0) {
    }
  }
  static bool Readable(int c, int ms) {
    pollfd p{c, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }

  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::string answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Upstream* upstream = new Upstream();  // lives as long as the process
  const auto input = plumeter::fuzz::AsText(data, size);
  // A redirect could point anywhere; the fuzzer stays on the loopback, on this listener.
  std::string lower(input);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  if (lower.find("location") != std::string::npos) return -1;

  upstream->SetAnswer(input);
  plumeter::fetch::FetchOptions options;
  options.timeout = std::chrono::milliseconds(3000);
  options.maxBodyBytes = kBound;
  const auto got = plumeter::fetch::fetchBody(
      "http://127.0.0.1:" + std::to_string(upstream->port()) + "/api/plugins.json", options);
  if (got.has_value()) {
    plumeter::fuzz::Check(got->size() <= kBound, "a body over the bound");
  } else {
    const std::string& e = got.error().message();
    plumeter::fuzz::Check(e.starts_with("failed to fetch data: ") ||
                              e.starts_with("unexpected status code: ") ||
                              e.starts_with("failed to read response body: "),
                          "an error outside the fetch's stages", e);
  }
  return 0;
}
