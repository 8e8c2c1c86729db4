/*
 * Runs a real Server on a loopback port and checks its keep-alive, offloading, shutdown and listen
 * errors through blocking socket clients. Running serves from a background thread, and a Gate
 * holds the /metrics handler so that a test can act while a request is known to be in progress.
 * The usual order is to send a request, wait until its handler has entered, check or shut down,
 * then open the gate. The Gate is declared before Running because the handler keeps a reference to
 * it.
 */
#include "http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "http/target.h"
#include "reply.h"
#include "threads.h"

namespace plumeter::http {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::Reply;

// Holds blocking handlers until the test opens it. Every wait is bounded.
class Gate {
 public:
  // Announces the arrival before waiting, so WaitEntered can return while this handler is still
  // held. Once the gate is open the predicate is already true and the call returns at once. After
  // ten seconds it returns even if the gate stayed shut, so a failed test cannot hang here.
  void Pass() {
    std::unique_lock lock(mu_);
    ++entered_;
    changed_.notify_all();
    changed_.wait_for(lock, 10s, [this] { return open_; });
  }
  bool WaitEntered(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return entered_ >= n; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    // Handlers and WaitEntered share this condition variable, so each change wakes all waiters and
    // they recheck their own predicate.
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  // Counts arrivals and never goes down: a value of 2 means that two handlers have entered, not
  // that both are still inside.
  int entered_ = 0;
  bool open_ = false;
};

// Passing true for /metrics marks it as blocking, so it runs through the server's offload; the /
// route is registered without that flag and answers even while scrapes are held.
std::shared_ptr<ServeMux> MuxWith(Gate& gate) {
  auto mux = std::make_shared<ServeMux>();
  EXPECT_TRUE(mux->Handle(
      "/metrics",
      [&gate](const Request&) {
        gate.Pass();
        Response res;
        res.body() = "scraped";
        return res;
      },
      true));
  EXPECT_TRUE(mux->Handle("/", [](const Request& r) {
    Response res;
    res.body() = "page " + RequestPath(r);
    return res;
  }));
  return mux;
}

// A server listening on a loopback port of its own, served from a background thread.
class Running {
 public:
  // Without an offload argument, blocking requests run on threads_, which must be declared before
  // server_ to be usable in this initializer. The thread starts in the constructor body, when the
  // members it writes, result_ and returned_, already exist.
  explicit Running(std::shared_ptr<const ServeMux> mux, std::string address = "127.0.0.1:0",
                   std::optional<Offload> offload = std::nullopt)
      : server_(std::move(address), std::move(mux), offload ? *offload : threads_.offload()) {
    thread_ = std::thread([this] {
      result_ = server_.ListenAndServe();
      returned_ = true;
    });
    // Waits up to 5 seconds (1000 times 5 ms) for the port that the system picks for port 0. It
    // stops early when ListenAndServe has returned, as after a bind error; port() is then 0, which
    // tests can check.
    for (int i = 0; i < 1000 && server_.Port() == 0 && !returned_; ++i) {
      std::this_thread::sleep_for(5ms);
    }
  }
  // Shutdown has to come first, because it makes ListenAndServe return and the join would
  // otherwise block.
  ~Running() {
    server_.Shutdown(std::chrono::steady_clock::now() + 5s);
    thread_.join();
  }
  Server& server() { return server_; }
  std::uint16_t port() const { return server_.Port(); }
  // Joins the serving thread; its result.
  Status Result() {
    if (thread_.joinable()) thread_.join();
    // Puts an empty thread in place of the joined one, so that the destructor's join, or a second
    // call to Result, still has a joinable thread.
    thread_ = std::thread([] {});
    return result_;
  }

 private:
  testing::Threads threads_;  // outlives the server
  Server server_;
  std::thread thread_;
  std::atomic<bool> returned_{false};
  Status result_;
};

std::string Get(std::string_view path) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: localhost\r\n\r\n", path);
}

TEST(ServerTest, ServesKeepAliveAndClosesAfterAMalformedRequest) {
  Gate gate;
  gate.Open();
  Running running(MuxWith(gate));
  ASSERT_NE(running.port(), 0);
  Client client(running.port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send(Get("/a")));
  auto first = client.Read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "page /a");
  ASSERT_TRUE(client.Send(Get("/metrics")));
  auto second = client.Read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "scraped");
  ASSERT_TRUE(client.Send("HEAD /b HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto head = client.Read(true);
  ASSERT_TRUE(head);
  // The 7 is the length of "page /b", the body that a GET would have received.
  EXPECT_EQ(head->Header("Content-Length"), "7");
  ASSERT_TRUE(client.Send("NOT HTTP AT ALL\r\n\r\n"));
  auto bad = client.Read();
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_TRUE(client.ClosedByPeer());
}

TEST(ServerTest, SlowBlockingHandlerDelaysNeitherOtherRoutesNorASecondScrape) {
  Gate gate;
  Running running(MuxWith(gate));
  Client scrape1(running.port());
  ASSERT_TRUE(scrape1.Send(Get("/metrics")));
  ASSERT_TRUE(gate.WaitEntered(1));

  // Uses a connection of its own, as scrape1 is still waiting for its reply.
  Client page(running.port());
  ASSERT_TRUE(page.Send(Get("/")));
  auto pageReply = page.Read();
  ASSERT_TRUE(pageReply);
  EXPECT_EQ(pageReply->body, "page /");

  // The second scrape reaches its handler while the first still waits.
  Client scrape2(running.port());
  ASSERT_TRUE(scrape2.Send(Get("/metrics")));
  ASSERT_TRUE(gate.WaitEntered(2));

  gate.Open();
  for (Client* c : {&scrape1, &scrape2}) {
    auto reply = c->Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "scraped");
  }
}

TEST(ServerTest, BlockingRequestTheOffloadRefusesGets503AndClose) {
  Gate gate;
  gate.Open();
  // This offload refuses all work, so the /metrics handler never runs and the server has to answer
  // by itself.
  Running running(MuxWith(gate), "127.0.0.1:0", testing::Refusing());
  Client client(running.port());
  ASSERT_TRUE(client.Send(Get("/metrics")));
  auto reply = client.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 503);
  EXPECT_EQ(reply->body, "503 Service Unavailable");
  EXPECT_EQ(reply->Header("Connection"), "close");
  EXPECT_TRUE(client.ClosedByPeer());
}

TEST(ServerTest, ShutdownClosesIdleConnectionsAndRefusesNewOnes) {
  Gate gate;
  gate.Open();
  Running running(MuxWith(gate));
  const auto port = running.port();
  Client idle(port);
  ASSERT_TRUE(idle.Send(Get("/")));
  // Reading the whole reply leaves this connection idle but open, unlike silent below, which never
  // sends a request.
  ASSERT_TRUE(idle.Read());
  Client silent(port);  // connected, never sent a byte
  ASSERT_TRUE(silent.connected());

  const auto result = running.server().Shutdown(std::chrono::steady_clock::now() + 5s);
  EXPECT_EQ(result.outcome, Server::ShutdownOutcome::Completed);
  EXPECT_FALSE(result.error);
  // Result joins the serving thread, so this also shows that ListenAndServe returned, and without
  // an error, after the shutdown.
  EXPECT_TRUE(running.Result());
  EXPECT_TRUE(idle.ClosedByPeer());
  EXPECT_TRUE(silent.ClosedByPeer());
  EXPECT_FALSE(Client(port).connected());
  // Never starts again.
  EXPECT_TRUE(running.server().ListenAndServe());
  EXPECT_FALSE(Client(port).connected());
}

TEST(ServerTest, ShutdownWaitsForTheRequestInProgressAndSendsItsReply) {
  Gate gate;
  Running running(MuxWith(gate));
  Client scrape(running.port());
  ASSERT_TRUE(scrape.Send(Get("/metrics")));
  // Without this wait the shutdown might begin before the request reached its handler, and there
  // would be no request in progress to wait for.
  ASSERT_TRUE(gate.WaitEntered(1));

  // Shutdown blocks while the handler is held, so it runs on another thread and leaves this one
  // free to open the gate.
  auto shutdown = std::async(std::launch::async, [&] {
    return running.server().Shutdown(std::chrono::steady_clock::now() + 10s);
  });
  // ListenAndServe returns as soon as the shutdown begins.
  EXPECT_TRUE(running.Result());
  // The handler is held, so the shutdown cannot have finished.
  EXPECT_EQ(shutdown.wait_for(50ms), std::future_status::timeout);
  gate.Open();
  auto reply = scrape.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "scraped");
  EXPECT_EQ(reply->Header("Connection"), "close");
  EXPECT_TRUE(scrape.ClosedByPeer());
  EXPECT_EQ(shutdown.get().outcome, Server::ShutdownOutcome::Completed);
}

TEST(ServerTest, ShutdownPastItsDeadlineReportsTimedOutAndTheServerStillEndsSafely) {
  Gate gate;
  // Held by pointer so that the test decides when the server is destroyed, while the gate lives on
  // for the handler.
  auto running = std::make_unique<Running>(MuxWith(gate));
  Client scrape(running->port());
  ASSERT_TRUE(scrape.Send(Get("/metrics")));
  ASSERT_TRUE(gate.WaitEntered(1));
  const auto result = running->server().Shutdown(std::chrono::steady_clock::now() + 100ms);
  EXPECT_EQ(result.outcome, Server::ShutdownOutcome::TimedOut);
  // The destructor joins the offload's threads, so with the gate shut it would wait until Pass
  // gives up.
  gate.Open();
  running.reset();  // destroys the server while the handler may still be finishing
}

TEST(ServerTest, ShutdownBeforeServingCompletesAndServingNeverStarts) {
  // Uses Server directly, because Running would start serving in its constructor.
  Server server("127.0.0.1:0", std::make_shared<ServeMux>(), testing::Refusing());
  EXPECT_EQ(server.Shutdown(std::chrono::steady_clock::now() + 1s).outcome,
            Server::ShutdownOutcome::Completed);
  EXPECT_TRUE(server.ListenAndServe());
  EXPECT_EQ(server.Port(), 0);
}

TEST(ServerTest, ListenErrorsAreWordedClearly) {
  Gate gate;
  gate.Open();
  // Keeps its port bound for the whole test, which makes the first row below fail with an address
  // in use.
  Running first(MuxWith(gate));
  ASSERT_NE(first.port(), 0);
  struct Case {
    std::string address;
    std::string error;
  };
  const Case cases[] = {
      {fmt::format("127.0.0.1:{}", first.port()),
       fmt::format("listen tcp 127.0.0.1:{}: bind: address already in use", first.port())},
      {"::1:9052", "listen tcp: address ::1:9052: too many colons in address"},
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"127.0.0.1:70000", "listen tcp: address 127.0.0.1:70000: invalid port"},
      {"127.0.0.1:-1", "listen tcp: address 127.0.0.1:-1: invalid port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    Server second(c.address, std::make_shared<ServeMux>(), testing::Refusing());
    // Can be called on the test thread because each address fails before serving; a successful
    // listen would block here.
    const auto err = second.ListenAndServe();
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().message(), c.error);
  }
}

TEST(ServerTest, BracketedIPv6LoopbackServes) {
  Gate gate;
  gate.Open();
  Running running(MuxWith(gate), "[::1]:0");
  // Port 0 means that listening did not start, as on a machine without IPv6. The test is then
  // skipped, and error() is read only if the status holds one.
  if (running.port() == 0) {
    const auto err = running.Result();
    GTEST_SKIP() << "no IPv6 loopback here: " << (err ? "" : err.error().message());
  }
  Client client(running.port(), true);
  ASSERT_TRUE(client.Send(Get("/v6")));
  auto reply = client.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "page /v6");
}

TEST(ServerTest, EmptyHostListensOnEveryAddress) {
  Gate gate;
  gate.Open();
  Running running(MuxWith(gate), ":0");
  ASSERT_NE(running.port(), 0);
  Client client(running.port());
  ASSERT_TRUE(client.Send(Get("/any")));
  auto reply = client.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "page /any");
}

}  // namespace
}  // namespace plumeter::http
