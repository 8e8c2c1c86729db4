// A client TCP socket whose every wait ends at one deadline, for a fetch that owns its thread.
//
// A scrape's fetch runs on a worker thread of its own, so it can simply wait in poll(2) on its
// one socket. An Asio event loop for the fetch made 22 system calls of a plain 10-plugin fetch
// (registering the socket, re-arming its timer for every step, polling the loop between
// handlers); waiting here makes 9, and at 10 plugins the kernel's side of those calls was half
// of the daemon's CPU per scrape.
//
// It is a synchronous stream for Beast (read_some, write_some) and the next layer of an Asio
// TLS stream. Past the deadline every call fails with beast::error::timeout.
//
// Threads: one thread at a time.
#pragma once

#include <sys/uio.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <cstddef>
#include <vector>

namespace plumeter::metrics {

class DeadlineSocket {
 public:
  using Clock = std::chrono::steady_clock;
  // An Asio TLS stream asks its lowest layer for an executor for timers it uses only in
  // asynchronous operations; this one is never run.
  using executor_type = boost::asio::io_context::executor_type;
  using lowest_layer_type = DeadlineSocket;

  explicit DeadlineSocket(Clock::time_point deadline) : deadline_(deadline) {}
  ~DeadlineSocket();
  DeadlineSocket(const DeadlineSocket&) = delete;
  DeadlineSocket& operator=(const DeadlineSocket&) = delete;

  // Tries the addresses in order until one accepts; the error is the last address's.
  boost::beast::error_code Connect(const std::vector<boost::asio::ip::tcp::endpoint>& addresses);

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::beast::error_code& ec) {
    Vectors v;
    const int n = Gather(boost::asio::buffer_sequence_begin(buffers),
                         boost::asio::buffer_sequence_end(buffers), v);
    return Read(v.data(), n, ec);
  }
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    boost::beast::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
    Vectors v;
    const int n = Gather(boost::asio::buffer_sequence_begin(buffers),
                         boost::asio::buffer_sequence_end(buffers), v);
    return Write(v.data(), n, ec);
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    boost::beast::error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  lowest_layer_type& lowest_layer() { return *this; }
  executor_type get_executor();

 private:
  static constexpr int kMaxVectors = 16;
  using Vectors = std::array<iovec, kMaxVectors>;

  // The first kMaxVectors buffers; a short read or write is allowed to leave the rest.
  template <class Iterator>
  static int Gather(Iterator it, Iterator end, Vectors& v) {
    int n = 0;
    for (; it != end && n < kMaxVectors; ++it) {
      const auto b = boost::asio::buffer(*it);
      if (b.size() == 0) continue;
      v[static_cast<std::size_t>(n)].iov_base =
          const_cast<void*>(static_cast<const void*>(b.data()));
      v[static_cast<std::size_t>(n)].iov_len = b.size();
      ++n;
    }
    return n;
  }

  std::size_t Read(iovec* v, int n, boost::beast::error_code& ec);
  std::size_t Write(const iovec* v, int n, boost::beast::error_code& ec);
  // Until the socket is ready for events, or the deadline.
  boost::beast::error_code Wait(short events);

  const Clock::time_point deadline_;
  int fd_ = -1;
  bool justWrote_ = false;
};

}  // namespace plumeter::metrics
