#include "http/connection.h"

#include <strings.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "http/date.h"
#include "http/target.h"
#include "logger/logger.h"

namespace plumeter::http::detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

// The server's defaults: a request head up to 1 MiB, a body up to 1 MiB (read and dropped:
// no route takes a body). No time limits: an idle or slow connection costs no thread.
constexpr std::size_t kHeaderLimit = 1 << 20;
constexpr std::size_t kBodyLimit = 1 << 20;
constexpr std::size_t kBufferLimit = kHeaderLimit + (64 << 10);
// After an error reply the client may still be sending; reading a little before closing
// keeps the kernel from resetting the connection before the reply arrives.
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr auto kLingerTime = std::chrono::milliseconds(500);

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// A request body that is counted and dropped.
struct DiscardBody {
  struct value_type {
    std::uint64_t size = 0;
  };
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>& /*header*/, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>& /*length*/, error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
      ec = {};
      const std::size_t n = asio::buffer_size(buffers);
      body_.size += n;
      return n;
    }
    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using RequestParser = bhttp::request_parser<DiscardBody>;

bool IsHttpError(const error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category();
}

bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c) != 0) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A handler's value must not be able to start a header or a reply of its own.
std::string SanitizeHeaderValue(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

bool HasToken(std::string_view list, std::string_view token) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.size() == token.size() && ::strncasecmp(item.data(), token.data(), item.size()) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

ResponseWriter PlainReply(int status, std::string_view text) {
  ResponseWriter w;
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(status);
  w.Write(text);
  return w;
}

// Runs job on the pool and completes on the caller's executor with whether it ran.
template <class Token>
auto AsyncRunBlocking(WorkerPool& pool, std::function<void()> job, Token&& token) {
  return asio::async_initiate<Token, void(bool)>(
      [&pool](auto handler, std::function<void()> work) {
        auto tracked = asio::make_work_guard(asio::get_associated_executor(handler));
        struct Pending {
          std::function<void()> work;
          decltype(handler) done;
          decltype(tracked) guard;
        };
        auto pending = std::make_shared<Pending>(
            Pending{std::move(work), std::move(handler), std::move(tracked)});
        const MaybeError submitted = pool.Submit([pending] {
          pending->work();
          auto executor = pending->guard.get_executor();
          asio::post(executor,
                     [done = std::move(pending->done)]() mutable { std::move(done)(true); });
          pending->guard.reset();
        });
        if (submitted) {
          auto executor = pending->guard.get_executor();
          asio::post(executor,
                     [done = std::move(pending->done)]() mutable { std::move(done)(false); });
        }
      },
      token, std::move(job));
}

// Calls the handler and turns an escaping exception into a 500 reply.
bool CallHandler(const Route& route, ResponseWriter& w, const Request& r) {
  try {
    ServeMux::Answer(route, w, r);
    return true;
  } catch (const std::exception& e) {
    logger::Errorf("http: handler for {} failed: {}", r.path, e.what());
  } catch (...) {
    logger::Errorf("http: handler for {} failed", r.path);
  }
  w = PlainReply(500, "500 Internal Server Error");
  return false;
}

Request ToRequest(const bhttp::request<DiscardBody>& msg, ParsedTarget target) {
  Request r;
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  r.path = std::move(target.path);
  r.rawQuery = std::move(target.rawQuery);
  r.version = msg.version() == 10 ? 10 : 11;
  for (const auto& field : msg) {
    r.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  return r;
}

bool MustNotHaveBody(int status) { return status < 200 || status == 204 || status == 304; }

bool WouldBlock(const error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

// Reads and writes are synchronous steps on the non-blocking socket that wait for the event
// loop only when the socket would block. A request usually arrives whole and a reply fits
// whole, and then nothing is posted: Asio posts the completion of an operation that finished
// at once, and its scheduler asks the kernel for events before running it.
template <class Step>
asio::awaitable<error_code> StepThrough(Socket& socket, Socket::wait_type wait, Step step) {
  for (;;) {
    error_code ec;
    step(ec);
    if (!WouldBlock(ec)) co_return ec;
    auto [waitError] = co_await socket.async_wait(wait, kNoThrow);
    if (waitError) co_return waitError;
  }
}

// Beast's fields throw std::length_error for a name or value over 64 KiB, which the head limit
// allows: taken as a head too large, here in the coroutine, rather than out of an Asio handler.
template <class Read>
asio::awaitable<error_code> ReadStep(Socket& socket, Read read) {
  return StepThrough(socket, Socket::wait_read, [read](error_code& ec) mutable {
    try {
      read(ec);
    } catch (const std::length_error&) {
      ec = bhttp::error::header_limit;
    }
  });
}

// Sends the reply; false when the peer is gone.
asio::awaitable<bool> WriteReply(Socket& socket, std::string_view method, unsigned requestVersion,
                                 ResponseWriter& w, bool close) {
  int status = w.status();
  if (status < 200 || status > 999) status = 500;  // informational codes cannot end a request
  bhttp::response<bhttp::string_body> res;
  res.version(11);
  res.result(static_cast<unsigned>(status));
  if (bhttp::int_to_status(static_cast<unsigned>(status)) == bhttp::status::unknown) {
    res.reason(fmt::format("status code {}", status));
  }
  for (const auto& h : w.headers()) {
    if (IsValidHeaderName(h.name)) res.insert(h.name, SanitizeHeaderValue(h.value));
  }
  if (res.find(bhttp::field::date) == res.end())
    res.set(bhttp::field::date, HttpDate(std::chrono::system_clock::now()));
  if (MustNotHaveBody(status)) {
    res.erase(bhttp::field::content_length);
  } else {
    res.set(bhttp::field::content_length, std::to_string(w.body().size()));
    res.body() = std::move(w.mutableBody());
  }
  res.erase(bhttp::field::transfer_encoding);
  if (close) {
    res.set(bhttp::field::connection, "close");
  } else if (requestVersion == 10) {
    res.set(bhttp::field::connection, "keep-alive");
  }

  // The serializer keeps its place across steps that would have blocked.
  bhttp::response_serializer<bhttp::string_body> serializer(res);
  const bool headOnly = method == "HEAD" || MustNotHaveBody(status);
  const error_code ec =
      co_await StepThrough(socket, Socket::wait_write, [&](error_code& stepError) {
        if (headOnly) {
          bhttp::write_header(socket, serializer, stepError);
        } else {
          bhttp::write(socket, serializer, stepError);
        }
      });
  co_return !ec;
}

// Half-closes, then reads and drops what the client still sends, for a bounded time.
asio::awaitable<void> LingeringClose(std::shared_ptr<Connection> conn) {
  error_code ignored;
  conn->socket.shutdown(Socket::shutdown_send, ignored);
  asio::steady_timer timer(conn->socket.get_executor(), kLingerTime);
  timer.async_wait([conn](const error_code& ec) {
    error_code ignore;
    if (!ec) conn->socket.cancel(ignore);
  });
  std::array<char, 4096> scratch;
  std::size_t total = 0;
  while (total < kLingerBytes) {
    auto [ec, n] = co_await conn->socket.async_read_some(asio::buffer(scratch), kNoThrow);
    if (ec) break;
    total += n;
  }
  timer.cancel();
}

// The reply to a request that could not be read, if it deserves one.
std::optional<ResponseWriter> ReplyToReadError(const error_code& ec) {
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    return PlainReply(431, "431 Request Header Fields Too Large");
  }
  if (ec == bhttp::error::body_limit) return PlainReply(413, "413 Request Entity Too Large");
  // The peer closed or the socket failed: nobody to answer.
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
      !IsHttpError(ec)) {
    return std::nullopt;
  }
  return PlainReply(400, "400 Bad Request");
}

// Checks that need the whole head: the Host header and the target. (The parser itself
// refuses versions other than 1.0 and 1.1.)
Result<ParsedTarget> CheckHead(const bhttp::request<DiscardBody>& msg, ResponseWriter& reject) {
  if (msg.version() >= 11) {
    const auto hosts = msg.count(bhttp::field::host);
    if (hosts != 1) {
      reject = PlainReply(400, hosts == 0 ? "400 Bad Request: missing required Host header"
                                          : "400 Bad Request: too many Host headers");
      return plumeter::Error("host");
    }
  }
  if (msg.target() == "*") return ParsedTarget{};
  auto target = ParseTarget(msg.target(), msg.method_string());
  if (!target) reject = PlainReply(400, "400 Bad Request: malformed request target");
  return target;
}

asio::awaitable<void> Serve(std::shared_ptr<Connection> conn, std::shared_ptr<const ServeMux> mux,
                            WorkerPool& pool) {
  Socket& socket = conn->socket;
  {
    error_code ec;
    socket.non_blocking(true, ec);  // see StepThrough
    if (ec) co_return;
  }
  beast::flat_buffer buffer(kBufferLimit);
  for (;;) {
    if (buffer.size() == 0) {
      // Between requests the connection holds no buffer, only the wait for readability.
      buffer.shrink_to_fit();
      conn->idle = true;
      if (conn->closing) co_return;
      auto [ec] = co_await socket.async_wait(Socket::wait_read, kNoThrow);
      conn->idle = false;
      if (ec) co_return;
    }
    conn->idle = false;

    RequestParser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    // The parser and the buffer keep their place across steps that would have blocked.
    error_code readError = co_await ReadStep(
        socket, [&](error_code& ec) { bhttp::read_header(socket, buffer, parser, ec); });
    if (!readError) {
      const auto& head = parser.get();
      if (!parser.is_done() && head.version() >= 11 &&
          HasToken(head[bhttp::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [ec, n] = co_await asio::async_write(socket, asio::buffer(kContinue), kNoThrow);
        if (ec) co_return;
      }
      if (!parser.is_done()) {
        readError = co_await ReadStep(
            socket, [&](error_code& ec) { bhttp::read(socket, buffer, parser, ec); });
      }
    }
    if (readError) {
      auto reply = ReplyToReadError(readError);
      if (!reply) co_return;
      if (co_await WriteReply(socket, "GET", 11, *reply, true)) co_await LingeringClose(conn);
      co_return;
    }

    const auto& msg = parser.get();
    ResponseWriter rejected;
    auto target = CheckHead(msg, rejected);
    if (!target) {
      if (co_await WriteReply(socket, "GET", 11, rejected, true)) co_await LingeringClose(conn);
      co_return;
    }

    // Shared with a pool thread when the handler blocks, so it never lives in this frame.
    struct Exchange {
      Request request;
      ResponseWriter reply;
      bool handled = true;
    };
    auto exchange = std::make_shared<Exchange>();
    exchange->request = ToRequest(msg, std::move(target).value());
    const Request& request = exchange->request;
    ResponseWriter& reply = exchange->reply;
    bool keepAlive = msg.keep_alive();

    const Route route = mux->Match(request);
    if (route.kind == Route::Kind::Registered && route.blocking) {
      // The scrape waits on Fluentd: a pool thread runs it while this connection's strand
      // stays free for everything else. The pool thread owns nothing of this frame.
      // Named, not a temporary in the co_await expression: GCC 12 destroys such temporaries
      // twice.
      std::function<void()> job = [exchange, mux, route] {
        exchange->handled = CallHandler(route, exchange->reply, exchange->request);
      };
      const bool ran = co_await AsyncRunBlocking(pool, std::move(job), asio::use_awaitable);
      if (!ran) {
        reply = PlainReply(503, "503 Service Unavailable");
        exchange->handled = false;
      }
      keepAlive = keepAlive && exchange->handled;
    } else {
      keepAlive = CallHandler(route, reply, request) && keepAlive;
    }
    if (HasToken(reply.Header("Connection"), "close")) keepAlive = false;
    if (conn->closing) keepAlive = false;

    if (!co_await WriteReply(socket, request.method, request.version, reply, !keepAlive)) co_return;
    if (!keepAlive) {
      error_code ignored;
      socket.shutdown(Socket::shutdown_send, ignored);
      co_return;
    }
  }
}

}  // namespace

void Connection::BeginClose() {
  closing = true;
  if (idle) {
    error_code ignored;
    socket.cancel(ignored);
  }
}

asio::awaitable<void> ServeConnection(std::shared_ptr<Connection> conn,
                                      std::shared_ptr<const ServeMux> mux, WorkerPool& pool) {
  try {
    co_await Serve(conn, std::move(mux), pool);
  } catch (const std::exception& e) {
    // Allocation failures and the like: this connection ends, the server goes on.
    logger::Errorf("http: connection ended: {}", e.what());
  }
  error_code ignored;
  conn->socket.close(ignored);
}

}  // namespace plumeter::http::detail
