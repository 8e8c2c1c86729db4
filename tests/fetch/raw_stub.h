// A loopback server on a free port that answers every connection with the same raw bytes, then
// closes it or holds it open until the client goes; it counts the requests that reached it.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace plumeter::fetch::testing {

class RawStub {
 public:
  enum class After { Close, HoldOpen };

  explicit RawStub(std::string answer, After after = After::Close)
      : answer_(std::move(answer)), after_(after) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd_, 8) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen on the loopback");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~RawStub() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  RawStub(const RawStub&) = delete;
  RawStub& operator=(const RawStub&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path = "/api/plugins.json") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int requests() const { return requests_; }

 private:
  // Every wait is a poll of at most 50 ms, so that the destructor ends the thread promptly.
  bool readable(int fd) const {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  void loop() {
    while (readable(fd_)) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      serve(c);
      close(c);
    }
  }

  void serve(int c) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && readable(c)) {
      const ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    if (stop_) return;
    ++requests_;
    for (std::size_t sent = 0; sent < answer_.size();) {
      const ssize_t n = send(c, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
    if (after_ == After::Close) return;
    // Until the client gives up.
    while (readable(c) && read(c, buf, sizeof buf) > 0) {
    }
  }

  const std::string answer_;
  const After after_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace plumeter::fetch::testing
