/*
 * Looks at the first bytes of a connection and either completes a TLS handshake or gives null. One
 * timer covers detection, the plain HTTP reply and the handshake; when it fires, the pending
 * socket operation is cancelled and ends with an error.
 */
#include "http/tls_accept.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cctype>
#include <string_view>

namespace plumeter::http::internal {
namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

namespace {

// Content-Length counts the body with its final newline, 48 bytes; change both together.
constexpr std::string_view kPlainHttpReply =
    "HTTP/1.1 400 Bad Request\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 48\r\n"
    "Connection: close\r\n"
    "\r\n"
    "Client sent an HTTP request to an HTTPS server.\n";

}  // namespace

asio::awaitable<std::unique_ptr<TlsStream>> AcceptTls(std::shared_ptr<Connection> conn,
                                                      asio::ssl::context& ctx) {
  // Destroyed on the way out, which cancels its wait.
  asio::steady_timer limit(conn->socket.get_executor(), kHandshakeLimit);
  // Destroying limit completes a pending wait with an error, and the check then leaves the socket
  // alone. The captured conn keeps the socket alive for the handler.
  limit.async_wait([conn](const error_code& ec) {
    error_code ignored;
    if (!ec) conn->socket.cancel(ignored);
  });

  beast::flat_buffer buffer;
  auto [detect_ec, is_tls] = co_await beast::async_detect_ssl(conn->socket, buffer, kNoThrow);
  if (detect_ec) co_return nullptr;
  if (!is_tls) {
    const auto* first = static_cast<const unsigned char*>(buffer.data().data());
    // A method's first letter: answer in HTTP; anything else gets no answer at all.
    if (buffer.size() > 0 && std::isupper(*first) != 0) {
      co_await asio::async_write(conn->socket, asio::buffer(kPlainHttpReply), kNoThrow);
      error_code ignored;
      conn->socket.shutdown(Socket::shutdown_send, ignored);
    }
    co_return nullptr;
  }
  auto stream = std::make_unique<TlsStream>(conn->socket, ctx);
  // Detection has already taken these bytes off the socket, so the handshake must start from the
  // buffer.
  auto [ec, used] =
      co_await stream->async_handshake(asio::ssl::stream_base::server, buffer.data(), kNoThrow);
  if (ec) co_return nullptr;
  co_return stream;
}

}  // namespace plumeter::http::internal
