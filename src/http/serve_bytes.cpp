/*
 * Plays both ends of a connection over a local socket pair. The server side, a writer and a reader
 * are spawned as three coroutines on one private io_context and make progress only inside
 * ioc.run() on the calling thread. Blocking handlers get threads of their own, joined before the
 * locals they share go out of scope.
 */
#include "http/serve_bytes.h"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "http/connection.h"

namespace plumeter::http {
namespace asio = boost::asio;

std::string ServeBytes(std::shared_ptr<const ServeMux> mux, std::string_view input) {
  asio::io_context ioc;
  asio::local::stream_protocol::socket client(ioc);
  asio::local::stream_protocol::socket server(ioc);
  boost::system::error_code ec;
  asio::local::connect_pair(client, server, ec);
  if (ec) return {};

  // A thread per blocking request, joined before returning: a connection runs one at a time.
  std::mutex threadsMu;
  std::vector<std::thread> threads;
  const Offload offload = [&](std::function<void()> work) {
    std::lock_guard lock(threadsMu);
    try {
      threads.emplace_back(std::move(work));
    } catch (const std::exception&) {
      return false;
    }
    return true;
  };
  internal::InFlight inFlight;
  auto conn = std::make_shared<internal::Connection>(internal::Socket(std::move(server)));
  asio::co_spawn(ioc, internal::ServeConnection(conn, std::move(mux), offload, inFlight),
                 asio::detached);

  // Writing and reading run side by side so that neither side's buffer can fill and stall.
  asio::co_spawn(
      ioc,
      [&client, input]() -> asio::awaitable<void> {
        co_await asio::async_write(client, asio::buffer(input.data(), input.size()),
                                   internal::kNoThrow);
        boost::system::error_code ignored;
        // Closes only the sending direction: the server sees the end of the input while its reply
        // can still arrive.
        client.shutdown(asio::socket_base::shutdown_send, ignored);
      },
      asio::detached);
  std::string output;
  asio::co_spawn(
      ioc,
      [&client, &output]() -> asio::awaitable<void> {
        std::array<char, 4096> chunk;
        for (;;) {
          auto [readError, n] =
              co_await client.async_read_some(asio::buffer(chunk), internal::kNoThrow);
          // Appended before the error check; the end of the stream also comes as an error and ends
          // the loop.
          output.append(chunk.data(), n);
          if (readError) co_return;
        }
      },
      asio::detached);
  // Returns once no work is left, so the server has to close its end: the reader stops only at a
  // read error.
  ioc.run();
  for (auto& t : threads) t.join();
  inFlight.Wait();
  return output;
}

}  // namespace plumeter::http
