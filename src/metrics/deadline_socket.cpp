#include "metrics/deadline_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace plumeter::metrics {
namespace {

namespace beast = boost::beast;

beast::error_code systemError(int err) { return {err, boost::system::system_category()}; }

}  // namespace

DeadlineSocket::~DeadlineSocket() {
  if (fd_ >= 0) ::close(fd_);
}

DeadlineSocket::executor_type DeadlineSocket::get_executor() {
  static boost::asio::io_context never_run(1);
  return never_run.get_executor();
}

beast::error_code DeadlineSocket::Wait(short events) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) return beast::error::timeout;
    pollfd p{fd_, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (ready > 0) return {};  // an error or hang-up shows in the call that follows
    if (ready < 0 && errno != EINTR) return systemError(errno);
  }
}

beast::error_code DeadlineSocket::Connect(
    const std::vector<boost::asio::ip::tcp::endpoint>& addresses) {
  beast::error_code ec = boost::asio::error::not_found;  // as Asio's connect says it
  for (const auto& address : addresses) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::socket(address.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                   IPPROTO_TCP);
    if (fd_ < 0) return systemError(errno);
    if (::connect(fd_, address.data(), static_cast<socklen_t>(address.size())) == 0) return {};
    if (errno != EINPROGRESS && errno != EINTR) {
      ec = systemError(errno);
      continue;
    }
    // On the loopback the handshake has usually completed before connect returns: one look
    // at the connection's state then saves waiting for it and asking for its error.
    tcp_info info{};
    socklen_t infoLen = sizeof(info);
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &infoLen) == 0 &&
        info.tcpi_state == TCP_ESTABLISHED) {
      return {};
    }
    ec = Wait(POLLOUT);
    if (ec == beast::error::timeout) return ec;
    if (ec) continue;
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) return {};
    ec = systemError(err);
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  return ec;
}

std::size_t DeadlineSocket::Read(iovec* v, int n, beast::error_code& ec) {
  ec = {};
  if (n == 0) return 0;
  // Right after a request the answer cannot be there yet: wait before the first read.
  if (std::exchange(justWrote_, false) && (ec = Wait(POLLIN))) return 0;
  for (;;) {
    // Data that keeps arriving must not carry the fetch past its deadline either.
    if (Clock::now() >= deadline_) {
      ec = beast::error::timeout;
      return 0;
    }
    const ssize_t got = ::readv(fd_, v, n);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) {
      ec = boost::asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = systemError(errno);
      return 0;
    }
    if ((ec = Wait(POLLIN))) return 0;
  }
}

std::size_t DeadlineSocket::Write(const iovec* v, int n, beast::error_code& ec) {
  ec = {};
  if (n == 0) return 0;
  msghdr msg{};
  msg.msg_iov = const_cast<iovec*>(v);
  msg.msg_iovlen = static_cast<std::size_t>(n);
  for (;;) {
    if (Clock::now() >= deadline_) {
      ec = beast::error::timeout;
      return 0;
    }
    // A peer that has gone away must not raise SIGPIPE.
    const ssize_t sent = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (sent >= 0) {
      justWrote_ = true;
      return static_cast<std::size_t>(sent);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = systemError(errno);
      return 0;
    }
    if ((ec = Wait(POLLOUT))) return 0;
  }
}

}  // namespace plumeter::metrics
