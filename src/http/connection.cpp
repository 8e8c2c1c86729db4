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
#include <new>
#include <system_error>
#include <tuple>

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
// A header field or trailer whose name or value is longer is answered like a head over the
// limit.
constexpr std::size_t kFieldLimit = 64 << 10;
// After an error reply the client may still be sending; reading a little before closing
// keeps the kernel from resetting the connection before the reply arrives.
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr auto kLingerTime = std::chrono::milliseconds(500);

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Parses one request straight into the Request that handlers see; a body is counted and
// dropped. Every callback reports failure through its error code, never by throwing: the
// parse runs inside Beast's read operation, and an exception there would leave the
// connection's coroutine for the event loop.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  RequestParser() {
    header_limit(kHeaderLimit);
    body_limit(kBodyLimit);
  }

  Request& request() { return request_; }
  std::size_t hostFields() const { return hostFields_; }

 private:
  template <class Store>
  static void Keep(error_code& ec, Store store) {
    try {
      store();
    } catch (const std::bad_alloc&) {
      ec = std::make_error_code(std::errc::not_enough_memory);
    }
  }

  void on_request_impl(bhttp::verb /*method*/, beast::string_view methodText,
                       beast::string_view target, int version, error_code& ec) override {
    request_.version = version == 10 ? 10 : 11;  // the parser refuses every other version
    Keep(ec, [&] {
      request_.method.assign(methodText.data(), methodText.size());
      request_.target.assign(target.data(), target.size());
    });
  }
  void on_response_impl(int /*status*/, beast::string_view /*reason*/, int /*version*/,
                        error_code& /*ec*/) override {}
  void on_field_impl(bhttp::field name, beast::string_view nameText, beast::string_view value,
                     error_code& ec) override {
    if (nameText.size() > kFieldLimit || value.size() > kFieldLimit) {
      ec = bhttp::error::header_limit;
      return;
    }
    if (name == bhttp::field::host && !is_header_done()) ++hostFields_;
    Keep(ec, [&] {
      request_.headers.push_back(
          {std::string(nameText.data(), nameText.size()), std::string(value.data(), value.size())});
    });
  }
  void on_header_impl(error_code& /*ec*/) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& /*length*/,
                         error_code& /*ec*/) override {}
  std::size_t on_body_impl(beast::string_view body, error_code& /*ec*/) override {
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t /*size*/, beast::string_view /*extensions*/,
                            error_code& /*ec*/) override {}
  std::size_t on_chunk_body_impl(std::uint64_t /*remain*/, beast::string_view body,
                                 error_code& /*ec*/) override {
    return body.size();
  }
  void on_finish_impl(error_code& /*ec*/) override {}

  Request request_;
  std::size_t hostFields_ = 0;
};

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

// Runs job through offload and completes on the caller's executor with whether it ran. The
// completion is posted when the job is destroyed, so a job that offload drops unrun still
// resumes the caller (with false).
template <class Token>
auto AsyncRunBlocking(const Offload& offload, InFlight& inFlight, std::function<void()> job,
                      Token&& token) {
  return asio::async_initiate<Token, void(bool)>(
      [&offload, &inFlight](auto handler, std::function<void()> work) {
        auto tracked = asio::make_work_guard(asio::get_associated_executor(handler));
        struct Pending {
          std::function<void()> work;
          decltype(handler) done;
          decltype(tracked) guard;
          InFlight* inFlight;
          bool ran = false;
          ~Pending() {
            auto executor = guard.get_executor();
            asio::post(executor,
                       [done = std::move(done), ran = ran]() mutable { std::move(done)(ran); });
            guard.reset();
            inFlight->End();
          }
        };
        inFlight.Begin();
        auto pending = std::make_shared<Pending>(std::move(work), std::move(handler),
                                                 std::move(tracked), &inFlight);
        std::function<void()> task = [pending]() {
          pending->work();
          pending->ran = true;
        };
        pending.reset();
        // On false the task is gone and its Pending has posted the completion.
        (void)offload(std::move(task));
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

bool MustNotHaveBody(int status) { return status < 200 || status == 204 || status == 304; }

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

  bhttp::response_serializer<bhttp::string_body> serializer(res);
  error_code ec;
  if (method == "HEAD" || MustNotHaveBody(status)) {
    std::tie(ec, std::ignore) = co_await bhttp::async_write_header(socket, serializer, kNoThrow);
  } else {
    std::tie(ec, std::ignore) = co_await bhttp::async_write(socket, serializer, kNoThrow);
  }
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

// Checks that need the whole head: the Host header and the target.
Result<ParsedTarget> CheckHead(RequestParser& parser, ResponseWriter& reject) {
  const Request& request = parser.request();
  if (request.version >= 11 && parser.hostFields() != 1) {
    reject =
        PlainReply(400, parser.hostFields() == 0 ? "400 Bad Request: missing required Host header"
                                                 : "400 Bad Request: too many Host headers");
    return Fail("host");
  }
  if (request.target == "*") return ParsedTarget{};
  auto target = ParseTarget(request.target, request.method);
  if (!target) reject = PlainReply(400, "400 Bad Request: malformed request target");
  return target;
}

asio::awaitable<void> Serve(std::shared_ptr<Connection> conn, std::shared_ptr<const ServeMux> mux,
                            const Offload& offload, InFlight& inFlight) {
  Socket& socket = conn->socket;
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

    RequestParser parser;
    error_code readError;
    std::tie(readError, std::ignore) =
        co_await bhttp::async_read_header(socket, buffer, parser, kNoThrow);
    if (!readError && !parser.is_done()) {
      if (parser.request().version >= 11 &&
          HasToken(parser.request().Get("Expect"), "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [ec, n] = co_await asio::async_write(socket, asio::buffer(kContinue), kNoThrow);
        if (ec) co_return;
      }
      std::tie(readError, std::ignore) =
          co_await bhttp::async_read(socket, buffer, parser, kNoThrow);
    }
    if (readError) {
      auto reply = ReplyToReadError(readError);
      if (!reply) co_return;
      if (co_await WriteReply(socket, "GET", 11, *reply, true)) co_await LingeringClose(conn);
      co_return;
    }

    ResponseWriter rejected;
    auto target = CheckHead(parser, rejected);
    if (!target) {
      if (co_await WriteReply(socket, "GET", 11, rejected, true)) co_await LingeringClose(conn);
      co_return;
    }

    // Shared with another thread when the handler blocks, so it never lives in this frame.
    struct Exchange {
      Request request;
      ResponseWriter reply;
      bool handled = true;
    };
    auto exchange = std::make_shared<Exchange>();
    exchange->request = std::move(parser.request());
    exchange->request.path = std::move(target->path);
    exchange->request.rawQuery = std::move(target->rawQuery);
    const Request& request = exchange->request;
    ResponseWriter& reply = exchange->reply;
    bool keepAlive = parser.keep_alive();

    const Route route = mux->Match(request);
    if (route.kind == Route::Kind::Registered && route.blocking) {
      // The scrape waits on Fluentd: another thread runs it while this connection's strand
      // stays free for everything else. That thread owns nothing of this frame.
      // Named, not a temporary in the co_await expression: GCC 12 destroys such temporaries
      // twice.
      std::function<void()> job = [exchange, mux, route] {
        exchange->handled = CallHandler(route, exchange->reply, exchange->request);
      };
      const bool ran =
          co_await AsyncRunBlocking(offload, inFlight, std::move(job), asio::use_awaitable);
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

void InFlight::Begin() {
  std::lock_guard lock(mu_);
  ++count_;
}

void InFlight::End() {
  std::lock_guard lock(mu_);
  if (--count_ == 0) changed_.notify_all();
}

void InFlight::Wait() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return count_ == 0; });
}

asio::awaitable<void> ServeConnection(std::shared_ptr<Connection> conn,
                                      std::shared_ptr<const ServeMux> mux, const Offload& offload,
                                      InFlight& inFlight) {
  try {
    co_await Serve(conn, std::move(mux), offload, inFlight);
  } catch (const std::exception& e) {
    // Allocation failures and the like: this connection ends, the server goes on.
    logger::Errorf("http: connection ended: {}", e.what());
  }
  error_code ignored;
  conn->socket.close(ignored);
}

}  // namespace plumeter::http::detail
