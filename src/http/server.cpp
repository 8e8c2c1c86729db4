#include "http/server.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "http/connection.h"
#include "http/listener.h"
#include "logger/logger.h"

namespace plumeter::http {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {
// After a failed accept (EMFILE and the like) wait before the next try, doubling up to a
// second, so that a full descriptor table does not spin a thread.
constexpr auto kFirstAcceptPause = std::chrono::milliseconds(5);
constexpr auto kMaxAcceptPause = std::chrono::seconds(1);
}  // namespace

struct Server::Impl {
  enum class State { New, Starting, Serving, Closed };

  Impl(std::string addr, std::shared_ptr<const ServeMux> m, Offload o,
       std::shared_ptr<web::WebConfigWatcher> w)
      : address(std::move(addr)), mux(std::move(m)), offload(std::move(o)), web(std::move(w)) {}

  ~Impl();
  Status ListenAndServe();
  ShutdownResult Shutdown(std::chrono::steady_clock::time_point deadline);
  asio::awaitable<void> AcceptLoop();
  void StartConnection(tcp::socket socket);
  void CloseAcceptor();
  void JoinIoThread();

  const std::string address;
  const std::shared_ptr<const ServeMux> mux;
  const Offload offload;
  const std::shared_ptr<web::WebConfigWatcher> web;
  internal::InFlight inFlight;

  // Declared before the I/O objects so that they outlive the coroutine frames that the
  // io_context destroys last.
  std::mutex mu;
  std::condition_variable changed;
  State state = State::New;
  bool listened = false;
  bool accepting = false;  // the accept loop runs
  std::optional<plumeter::Error> closeError;
  std::unordered_map<internal::Connection*, std::weak_ptr<internal::Connection>> connections;
  std::atomic<std::uint16_t> port{0};

  // Accepting, reading and writing never block and blocking handlers are offloaded, so one
  // thread runs it all and every handler runs on it (no strands): a second thread cost about 10%
  // more CPU per small scrape in wake-ups.
  asio::io_context ioc{1};
  std::optional<tcp::acceptor> acceptor;          // I/O thread only
  std::optional<asio::steady_timer> acceptPause;  // I/O thread only
  bool stopAccepting = false;                     // I/O thread only
  std::mutex joinMu;                              // after mu, never before
  std::thread ioThread;                           // under joinMu once serving
};

Server::Impl::~Impl() {
  {
    std::lock_guard lock(mu);
    state = State::Closed;
  }
  // Connections still open (after a timed-out shutdown, or none at all) end here: their
  // coroutines are destroyed with the io_context, which closes their sockets.
  ioc.stop();
  JoinIoThread();
  // Offloaded handlers still running post into the io_context; let them end before it goes.
  inFlight.Wait();
  acceptor.reset();
  acceptPause.reset();
}

void Server::Impl::JoinIoThread() {
  std::lock_guard lock(joinMu);
  if (ioThread.joinable() && ioThread.get_id() != std::this_thread::get_id()) ioThread.join();
}

void Server::Impl::CloseAcceptor() {
  stopAccepting = true;
  if (acceptPause) acceptPause->cancel();
  if (!acceptor) return;
  error_code ec;
  const auto local = acceptor->local_endpoint(ec);
  acceptor->close(ec);
  if (ec) {
    std::lock_guard lock(mu);
    closeError = plumeter::Error(fmt::format("close tcp {}:{}: {}", local.address().to_string(),
                                             local.port(), ec.message()));
  }
}

void Server::Impl::StartConnection(tcp::socket socket) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  // Reaps connections whose client vanished without a word while idle.
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  auto conn = std::make_shared<internal::Connection>(internal::Socket(std::move(socket)));
  if (web) conn->web = web->Current();
  {
    std::lock_guard lock(mu);
    connections.emplace(conn.get(), conn);
    // Accepted just as the shutdown began: it closes before reading anything.
    if (state == State::Closed) conn->closing = true;
  }
  auto executor = conn->socket.get_executor();
  asio::co_spawn(
      executor,
      [this, conn]() -> asio::awaitable<void> {
        struct Unregister {
          Impl* impl;
          internal::Connection* raw;
          ~Unregister() {
            std::lock_guard lock(impl->mu);
            impl->connections.erase(raw);
            impl->changed.notify_all();
          }
        } unregister{this, conn.get()};
        co_await internal::ServeConnection(conn, mux, offload, inFlight);
      },
      asio::detached);
}

asio::awaitable<void> Server::Impl::AcceptLoop() {
  struct Done {
    Impl* impl;
    ~Done() {
      std::lock_guard lock(impl->mu);
      impl->accepting = false;
      impl->changed.notify_all();
    }
  } done{this};

  std::chrono::milliseconds pause{0};
  while (!stopAccepting) {
    auto [ec, socket] = co_await acceptor->async_accept(internal::kNoThrow);
    if (stopAccepting) break;
    if (ec) {
      pause = pause == pause.zero()
                  ? kFirstAcceptPause
                  : std::min<std::chrono::milliseconds>(pause * 2, kMaxAcceptPause);
      logger::Warnf("http: Accept error: {}; retrying in {}ms", ec.message(), pause.count());
      acceptPause->expires_after(pause);
      co_await acceptPause->async_wait(internal::kNoThrow);
      continue;
    }
    pause = pause.zero();
    StartConnection(std::move(socket));
  }
}

Status Server::Impl::ListenAndServe() {
  {
    std::lock_guard lock(mu);
    if (state == State::Closed) return {};
    if (state != State::New) return Fail("http: Server already serving");
    state = State::Starting;
  }
  auto opened = internal::OpenListener(ioc.get_executor(), address);
  std::unique_lock lock(mu);
  if (!opened) {
    if (state == State::Starting) state = State::New;
    return Fail(opened.error());
  }
  if (state == State::Closed) return {};  // shut down while binding
  state = State::Serving;
  listened = true;
  accepting = true;
  error_code ec;
  port = opened->local_endpoint(ec).port();
  acceptor.emplace(std::move(opened).value());
  acceptPause.emplace(ioc);
  asio::co_spawn(ioc, AcceptLoop(), asio::detached);
  {
    std::lock_guard joinLock(joinMu);
    ioThread = std::thread([this] {
      for (;;) {
        try {
          ioc.run();
          return;
        } catch (...) {
          // Handlers catch their own errors; a stray one must not end serving.
        }
      }
    });
  }
  changed.wait(lock, [this] { return state == State::Closed; });
  return {};
}

Server::ShutdownResult Server::Impl::Shutdown(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu);
  state = State::Closed;
  changed.notify_all();
  if (!listened) return {ShutdownOutcome::Completed, std::nullopt};

  asio::post(ioc, [this] { CloseAcceptor(); });
  for (auto& [raw, weak] : connections) {
    if (auto conn = weak.lock()) {
      asio::post(conn->socket.get_executor(), [conn] { conn->BeginClose(); });
    }
  }
  const bool drained =
      changed.wait_until(lock, deadline, [this] { return !accepting && connections.empty(); });
  if (!drained) return {ShutdownOutcome::TimedOut, std::nullopt};
  std::optional<plumeter::Error> failed = closeError;
  lock.unlock();
  // Nothing is left to serve: the I/O thread ends here rather than outliving the shutdown
  // unjoined (the daemon never destroys its server).
  ioc.stop();
  JoinIoThread();
  return {failed ? ShutdownOutcome::Failed : ShutdownOutcome::Completed, std::move(failed)};
}

Server::Server(std::string address, std::shared_ptr<const ServeMux> mux, Offload offload,
               std::shared_ptr<web::WebConfigWatcher> web)
    : impl_(std::make_unique<Impl>(std::move(address), std::move(mux), std::move(offload),
                                   std::move(web))) {}

Server::~Server() = default;

Status Server::ListenAndServe() { return impl_->ListenAndServe(); }

Server::ShutdownResult Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  return impl_->Shutdown(deadline);
}

std::uint16_t Server::Port() const { return impl_->port.load(); }

}  // namespace plumeter::http
