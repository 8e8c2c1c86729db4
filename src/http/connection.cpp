#include "http/connection.h"

#include <algorithm>
#include <array>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "http/target.h"
#include "http/tls_accept.h"
#include "logger/logger.h"
#include "utils/ascii.h"

namespace plumeter::http::internal {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

// The server's defaults: a request head up to 1 MiB, a body up to 1 MiB. No time limits: an idle or
// slow connection costs no thread.
constexpr std::size_t kHeaderLimit = 1 << 20;
constexpr std::size_t kBodyLimit = 1 << 20;
constexpr std::size_t kBufferLimit = kHeaderLimit + (64 << 10);
// A header field or trailer whose name or value is longer is answered like a head over the
// limit: the most that Beast's fields hold.
constexpr std::size_t kFieldLimit = std::numeric_limits<std::uint16_t>::max() - 2;
// After an error reply the client may still be sending; reading a little before closing
// keeps the kernel from resetting the connection before the reply arrives.
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr auto kLingerTime = std::chrono::milliseconds(500);
// What a TLS connection reads at once when a request begins.
constexpr std::size_t kTlsFirstRead = 16 << 10;

// Parses one request into Beast's message. Unlike Beast's own parser, which throws from inside
// the read operation on a field too large for its fields (an exception there would leave the
// connection's coroutine for the event loop), every callback reports failure through its
// error code.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  RequestParser() {
    header_limit(kHeaderLimit);
    body_limit(kBodyLimit);
  }

  const Request& get() const { return request_; }
  Request release() { return std::move(request_); }

 private:
  template <class Store>
  static void Keep(error_code& ec, Store store) {
    try {
      store();
    } catch (const std::exception&) {
      ec = std::make_error_code(std::errc::not_enough_memory);
    }
  }

  void on_request_impl(bhttp::verb method, beast::string_view methodText, beast::string_view target,
                       int version, error_code& ec) override {
    request_.version(static_cast<unsigned>(version));
    Keep(ec, [&] {
      if (method == bhttp::verb::unknown) {
        request_.method_string(methodText);
      } else {
        request_.method(method);
      }
      request_.target(target);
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
    Keep(ec, [&] { request_.insert(name, nameText, value); });
  }
  void on_header_impl(error_code& /*ec*/) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override {
    if (length) Keep(ec, [&] { request_.body().reserve(static_cast<std::size_t>(*length)); });
  }
  std::size_t on_body_impl(beast::string_view body, error_code& ec) override {
    Keep(ec, [&] { request_.body().append(body.data(), body.size()); });
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t /*size*/, beast::string_view /*extensions*/,
                            error_code& /*ec*/) override {}
  std::size_t on_chunk_body_impl(std::uint64_t /*remain*/, beast::string_view body,
                                 error_code& ec) override {
    return on_body_impl(body, ec);
  }
  void on_finish_impl(error_code& /*ec*/) override {}

  Request request_;
};

bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c) != 0) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsValidHeaderName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

bool IsValidHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// A handler's field must not be able to start a field or a reply of its own: invalid names
// are dropped, line breaks and NULs in values become blanks.
void SanitizeFields(Response& res) {
  const bool clean = std::all_of(res.begin(), res.end(), [](const auto& f) {
    return IsValidHeaderName(f.name_string()) && IsValidHeaderValue(f.value());
  });
  if (clean) return;
  std::vector<std::pair<std::string, std::string>> kept;
  for (const auto& f : res) {
    if (!IsValidHeaderName(f.name_string())) continue;
    std::string value(f.value());
    std::replace_if(
        value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; },
        ' ');
    kept.emplace_back(std::string(f.name_string()), std::move(value));
  }
  res.base().clear();
  for (const auto& [name, value] : kept) res.insert(name, value);
}

// Beast's token list splits the list; the comparison is the shared one (utils/ascii.h), not
// Beast's token_list::exists.
bool HasToken(beast::string_view list, std::string_view token) {
  const bhttp::token_list tokens(list);
  return std::any_of(tokens.begin(), tokens.end(),
                     [&](beast::string_view t) { return utils::EqualsFold(t, token); });
}

Response PlainReply(unsigned status, std::string_view text) {
  Response res;
  res.result(status);
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.body() = text;
  return res;
}

// Runs job through offload and resumes the caller on its executor with whether it ran. The
// resumption is posted when the job is destroyed, so a job that offload drops unrun still
// resumes the caller (with false).
asio::awaitable<bool> RunBlocking(const Offload& offload, InFlight& inFlight,
                                  std::function<void()> job) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
      [&offload, &inFlight](auto handler, std::function<void()> work) {
        using Done = decltype(handler);
        struct Pending {
          ~Pending() {
            asio::post(guard.get_executor(),
                       [done = std::move(done), ran = ran]() mutable { std::move(done)(ran); });
            guard.reset();
            inFlight->End();
          }

          std::function<void()> work;
          Done done;
          asio::executor_work_guard<asio::associated_executor_t<Done>> guard;
          InFlight* inFlight;
          bool ran = false;
        };
        inFlight.Begin();
        const auto executor = asio::get_associated_executor(handler);
        std::shared_ptr<Pending> pending(new Pending{std::move(work), std::move(handler),
                                                     asio::make_work_guard(executor), &inFlight});
        std::function<void()> task = [pending]() {
          pending->work();
          pending->ran = true;
        };
        pending.reset();
        // On false the task is gone and its Pending has posted the completion.
        (void)offload(std::move(task));
      },
      asio::use_awaitable, std::move(job));
}

// Calls the handler; an escaping exception becomes a 500 reply (and handled false).
Response CallHandler(const Route& route, const Request& r, bool& handled) {
  handled = false;
  try {
    Response res = ServeMux::Answer(route, r);
    handled = true;
    return res;
  } catch (const std::exception& e) {
    logger::Errorf("http: handler for {} failed: {}", std::string_view(r.target()), e.what());
  } catch (...) {
    logger::Errorf("http: handler for {} failed", std::string_view(r.target()));
  }
  return PlainReply(500, "500 Internal Server Error");
}

// The Date value now, in IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), whatever the locale.
std::string HttpDateNow() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Completes the reply and sends it; false when the peer is gone.
template <class Stream>
asio::awaitable<bool> WriteReply(Stream& stream, const Connection& conn, bool headOnly,
                                 unsigned requestVersion, Response& res, bool close) {
  // Informational codes cannot end a request.
  if (res.result_int() < 200 || res.result_int() > 999) res.result(500);
  const unsigned status = res.result_int();
  if (res.result() == bhttp::status::unknown) res.reason(fmt::format("status code {}", status));
  res.version(11);
  if (conn.web) {
    for (const auto& [name, value] : conn.web->config.http.headers) res.set(name, value);
  }
  SanitizeFields(res);
  if (res.find(bhttp::field::date) == res.end()) res.set(bhttp::field::date, HttpDateNow());
  res.erase(bhttp::field::transfer_encoding);
  if (status == 204 || status == 304) {  // replies that never have a body
    res.erase(bhttp::field::content_length);
    headOnly = true;
  } else {
    res.content_length(res.body().size());
  }
  if (close) {
    res.set(bhttp::field::connection, "close");
  } else if (requestVersion == 10) {
    res.set(bhttp::field::connection, "keep-alive");
  }

  bhttp::response_serializer<bhttp::string_body> serializer(res);
  error_code ec;
  if (headOnly) {
    std::tie(ec, std::ignore) = co_await bhttp::async_write_header(stream, serializer, kNoThrow);
  } else {
    std::tie(ec, std::ignore) = co_await bhttp::async_write(stream, serializer, kNoThrow);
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
}

// The reply to a request that could not be read, if it deserves one.
std::optional<Response> ReplyToReadError(const error_code& ec) {
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    return PlainReply(431, "431 Request Header Fields Too Large");
  }
  if (ec == bhttp::error::body_limit) return PlainReply(413, "413 Request Entity Too Large");
  // The peer closed or the socket failed (not a parse error): nobody to answer.
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
      ec.category() != bhttp::make_error_code(bhttp::error::bad_target).category()) {
    return std::nullopt;
  }
  return PlainReply(400, "400 Bad Request");
}

// Reads one request: the head, a 100 Continue when the client waits for one, the body.
template <class Stream>
asio::awaitable<error_code> ReadRequest(Stream& stream, beast::flat_buffer& buffer,
                                        RequestParser& parser, std::size_t& hostFields) {
  auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, parser, kNoThrow);
  if (ec) co_return ec;
  const Request& head = parser.get();
  hostFields = head.count(bhttp::field::host);  // trailers do not count
  if (parser.is_done()) co_return ec;
  if (head.version() >= 11 && HasToken(head[bhttp::field::expect], "100-continue")) {
    bhttp::response<bhttp::empty_body> proceed(bhttp::status::continue_, 11);
    std::tie(ec, n) = co_await bhttp::async_write(stream, proceed, kNoThrow);
    if (ec) co_return ec;
  }
  std::tie(ec, n) = co_await bhttp::async_read(stream, buffer, parser, kNoThrow);
  co_return ec;
}

// Checks that need the whole head, the Host header and the target: the refusal, or nullopt
// with the target parsed into target (left empty for "*", which the multiplexer refuses).
std::optional<Response> CheckHead(const Request& request, std::size_t hostFields,
                                  ParsedTarget& target) {
  if (request.version() >= 11 && hostFields != 1) {
    return PlainReply(400, hostFields == 0 ? "400 Bad Request: missing required Host header"
                                           : "400 Bad Request: too many Host headers");
  }
  if (request.target() == "*") return std::nullopt;
  auto parsed = ParseTarget(request.target(), request.method());
  if (!parsed) return PlainReply(400, "400 Bad Request: malformed request target");
  target = std::move(parsed).value();
  return std::nullopt;
}

// Whether the request's credentials are good; nullopt when the check could not be run. A
// check that needs bcrypt runs through offload: it takes tens of milliseconds.
asio::awaitable<std::optional<bool>> Authenticate(std::shared_ptr<const web::BasicAuth> auth,
                                                  std::string authorization, const Offload& offload,
                                                  InFlight& inFlight) {
  if (auth->Cached(authorization)) co_return true;
  auto verdict = std::make_shared<bool>(false);
  std::function<void()> job = [auth, verdict, header = std::move(authorization)] {
    *verdict = auth->Check(header);
  };
  const bool ran = co_await RunBlocking(offload, inFlight, std::move(job));
  if (!ran) co_return std::nullopt;
  co_return *verdict;
}

// Stream: the socket itself, or the TLS stream over it.
template <class Stream>
asio::awaitable<void> Serve(std::shared_ptr<Connection> conn, Stream& stream,
                            std::shared_ptr<const ServeMux> mux, const Offload& offload,
                            InFlight& inFlight) {
  Socket& socket = conn->socket;
  beast::flat_buffer buffer(kBufferLimit);
  for (;;) {
    if (buffer.size() == 0) {
      // Between requests the connection holds no buffer, only the wait for readability.
      buffer.shrink_to_fit();
      conn->idle = true;
      if (conn->closing) co_return;
      if constexpr (std::is_same_v<Stream, Socket>) {
        auto [ec] = co_await socket.async_wait(Socket::wait_read, kNoThrow);
        conn->idle = false;
        if (ec) co_return;
      } else {
        // Decrypted bytes may wait inside the TLS layer, where the socket's readiness does not
        // show them: read instead of waiting.
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kTlsFirstRead), kNoThrow);
        conn->idle = false;
        if (ec) co_return;
        buffer.commit(n);
      }
    }

    RequestParser parser;
    std::size_t hostFields = 0;
    const error_code readError = co_await ReadRequest(stream, buffer, parser, hostFields);
    ParsedTarget target;
    std::optional<Response> rejected;
    if (readError) {
      rejected = ReplyToReadError(readError);
      if (!rejected) co_return;
    } else {
      rejected = CheckHead(parser.get(), hostFields, target);
    }
    if (rejected) {
      if (co_await WriteReply(stream, *conn, false, 11, *rejected, true)) {
        co_await LingeringClose(conn);
      }
      co_return;
    }

    // Shared with another thread when the handler blocks, so it never lives in this frame.
    struct Exchange {
      Request request;
      Response reply;
      bool handled = true;
    };
    auto exchange = std::make_shared<Exchange>();
    exchange->request = parser.release();
    const Request& request = exchange->request;
    Response& reply = exchange->reply;
    // HTTP/1.0 closes unless asked to keep the connection, HTTP/1.1 keeps it unless asked to
    // close it.
    bool keepAlive = request.version() >= 11
                         ? !HasToken(request[bhttp::field::connection], "close")
                         : HasToken(request[bhttp::field::connection], "keep-alive");

    // Before routing, so that a request without valid credentials reaches no handler and no
    // middleware (the rate limiter's tokens included).
    std::optional<bool> allowed = true;
    if (conn->web && conn->web->auth->Required()) {
      allowed = co_await Authenticate(
          conn->web->auth, std::string(request[bhttp::field::authorization]), offload, inFlight);
    }
    bool ran = allowed.has_value();  // false: offload refused the work, a 503
    if (allowed == false) {
      reply = http::Error("Unauthorized", 401);
      reply.set(bhttp::field::www_authenticate, "Basic");
    } else if (ran) {
      const Route route = mux->Match(request, target);
      if (route.kind == Route::Kind::Registered && route.blocking) {
        // The scrape waits on Fluentd: another thread runs it while the I/O thread stays free
        // for everything else. That thread owns nothing of this frame (mux keeps the handler).
        // Named, not a temporary in the co_await expression: GCC 12 destroys such temporaries
        // twice.
        std::function<void()> job = [exchange, mux, route] {
          exchange->reply = CallHandler(route, exchange->request, exchange->handled);
        };
        ran = co_await RunBlocking(offload, inFlight, std::move(job));
      } else {
        reply = CallHandler(route, request, exchange->handled);
      }
    }
    if (!ran) {
      reply = PlainReply(503, "503 Service Unavailable");
      exchange->handled = false;
    }
    keepAlive = keepAlive && exchange->handled &&
                !HasToken(reply[bhttp::field::connection], "close") && !conn->closing;

    const bool headOnly = request.method() == bhttp::verb::head;
    if (!co_await WriteReply(stream, *conn, headOnly, request.version(), reply, !keepAlive)) {
      co_return;
    }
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
    if (conn->web && conn->web->config.tls_context) {
      auto tls = co_await AcceptTls(conn, *conn->web->config.tls_context);
      if (tls) co_await Serve(conn, *tls, std::move(mux), offload, inFlight);
    } else {
      co_await Serve(conn, conn->socket, std::move(mux), offload, inFlight);
    }
  } catch (const std::exception& e) {
    // Allocation failures and the like: this connection ends, the server goes on.
    logger::Errorf("http: connection ended: {}", e.what());
  }
  error_code ignored;
  conn->socket.close(ignored);
}

}  // namespace plumeter::http::internal
