#include "metrics/deadline_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/error.hpp>
#include <chrono>
#include <string>
#include <thread>

namespace plumeter::metrics {
namespace {

using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;
using Clock = DeadlineSocket::Clock;

// A loopback listener on a port of its own; the test drives the accepted side by hand.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  tcp::endpoint endpoint() const { return {boost::asio::ip::make_address("127.0.0.1"), port_}; }
  int Accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback port that refuses connections: one that was listened on and is closed now.
tcp::endpoint RefusingEndpoint() {
  Listener gone;
  return gone.endpoint();
}

TEST(DeadlineSocket, ConnectsToTheFirstAddressThatAcceptsAndExchangesBytes) {
  Listener listener;
  DeadlineSocket socket(Clock::now() + 5s);
  ASSERT_FALSE(socket.Connect({RefusingEndpoint(), listener.endpoint()}));
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);

  boost::beast::error_code ec;
  const std::string hello = "hello";
  EXPECT_EQ(socket.write_some(boost::asio::buffer(hello), ec), hello.size());
  EXPECT_FALSE(ec);
  char got[16] = {};
  ASSERT_EQ(::read(peer, got, sizeof(got)), 5);
  EXPECT_EQ(std::string(got, 5), hello);

  ASSERT_EQ(::write(peer, "back", 4), 4);
  ::close(peer);
  char buf[16] = {};
  EXPECT_EQ(socket.read_some(boost::asio::buffer(buf), ec), 4u);
  EXPECT_FALSE(ec);
  EXPECT_EQ(std::string(buf, 4), "back");
  socket.read_some(boost::asio::buffer(buf), ec);
  EXPECT_EQ(ec, boost::asio::error::eof);
  // Writing to a peer that has gone fails with an error, not with SIGPIPE.
  for (int i = 0; i < 100 && !ec; ++i) socket.write_some(boost::asio::buffer(hello), ec);
  EXPECT_TRUE(ec);
}

TEST(DeadlineSocket, ConnectFailureIsTheLastAddresssError) {
  DeadlineSocket socket(Clock::now() + 5s);
  const auto ec = socket.Connect({RefusingEndpoint(), RefusingEndpoint()});
  EXPECT_EQ(ec, boost::asio::error::connection_refused) << ec.message();
  EXPECT_EQ(DeadlineSocket(Clock::now() + 5s).Connect({}), boost::asio::error::not_found);
}

TEST(DeadlineSocket, EveryWaitEndsAtTheDeadline) {
  struct Case {
    const char* name;
    bool flood;  // the peer sends without pause, so a read never has to wait
  };
  for (const Case c : {Case{"silent peer", false}, Case{"flooding peer", true}}) {
    Listener listener;
    DeadlineSocket socket(Clock::now() + 300ms);
    ASSERT_FALSE(socket.Connect({listener.endpoint()}));
    const int peer = listener.Accept();
    std::atomic<bool> done{false};
    std::thread sender([&] {
      const std::string block(4096, 'x');
      while (c.flood && !done) {
        if (::send(peer, block.data(), block.size(), MSG_NOSIGNAL) < 0) break;
      }
    });
    boost::beast::error_code ec;
    // Reads of one byte cannot keep up with the flood, so data is always there to read.
    char buf[1];
    std::size_t reads = 0;
    while (!ec && reads < 5'000'000) {  // bounded: a few seconds if the deadline were ignored
      socket.read_some(boost::asio::buffer(buf), ec);
      ++reads;
    }
    done = true;
    ::shutdown(peer, SHUT_RDWR);
    sender.join();
    ::close(peer);
    EXPECT_EQ(ec, boost::beast::error::timeout) << c.name << ": " << ec.message();
  }
}

TEST(DeadlineSocket, AWriteThatCannotGoOutEndsAtTheDeadline) {
  Listener listener;
  DeadlineSocket socket(Clock::now() + 300ms);
  ASSERT_FALSE(socket.Connect({listener.endpoint()}));
  const int peer = listener.Accept();  // never reads
  const std::string block(64 * 1024, 'x');
  boost::beast::error_code ec;
  for (int i = 0; i < 100'000 && !ec; ++i) socket.write_some(boost::asio::buffer(block), ec);
  EXPECT_EQ(ec, boost::beast::error::timeout) << ec.message();
  ::close(peer);
}

}  // namespace
}  // namespace plumeter::metrics
