/*
 * Turns a literal address straight into one endpoint, and hands any other host to a detached
 * thread that calls getaddrinfo. Caller and thread share one Lookup: the thread fills it under its
 * mutex and signals, while the caller waits for that signal or the deadline and then returns
 * endpoints or an error.
 */
#include "metrics/name_lookup.h"

#include <fmt/format.h>
#include <netdb.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace plumeter::metrics {
namespace {

using boost::asio::ip::tcp;

// Owned jointly through shared_ptr, so a thread that finishes after the caller gave up still
// writes to live memory.
struct Lookup {
  std::mutex mu;
  std::condition_variable done;
  bool finished = false;
  int rc = 0;
  int error = 0;  // errno of the lookup's thread, for EAI_SYSTEM
  std::vector<tcp::endpoint> endpoints;
};

void run(const std::shared_ptr<Lookup>& l, const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  // Saved at once, before later calls can change errno, which the caller's thread could not read.
  const int error = errno;
  std::vector<tcp::endpoint> endpoints;
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    tcp::endpoint e;
    // Keeps the copy below within the endpoint's own storage.
    if (a->ai_addrlen > e.capacity()) continue;
    std::memcpy(e.data(), a->ai_addr, a->ai_addrlen);
    e.resize(a->ai_addrlen);
    endpoints.push_back(e);
  }
  if (list) freeaddrinfo(list);
  std::lock_guard lock(l->mu);
  l->rc = rc;
  l->error = error;
  l->endpoints = std::move(endpoints);
  l->finished = true;
  l->done.notify_one();
}

}  // namespace

Result<std::vector<tcp::endpoint>> lookUp(const std::string& host, std::uint16_t port,
                                          std::chrono::steady_clock::time_point deadline) {
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(host, ec);
  if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(address, port)};

  auto l = std::make_shared<Lookup>();
  try {
    // Captures copies, since the caller's host string may be gone before the lookup ends.
    std::thread([l, host, port] { run(l, host, port); }).detach();
  } catch (const std::system_error& e) {
    return Error(fmt::format("lookup {}: {}", host, e.what()));
  }
  std::unique_lock lock(l->mu);
  // The predicate also catches an answer stored before the wait began.
  if (!l->done.wait_until(lock, deadline, [&] { return l->finished; })) {
    return Error(fmt::format("lookup {}: no answer within the time limit", host));
  }
  if (l->rc != 0) {
    return Error(fmt::format("lookup {}: {}", host,
                             l->rc == EAI_SYSTEM ? std::strerror(l->error) : gai_strerror(l->rc)));
  }
  if (l->endpoints.empty()) return Error(fmt::format("lookup {}: no address", host));
  return std::move(l->endpoints);
}

}  // namespace plumeter::metrics
