// An offload for tests: a thread per blocking request, all joined when it goes.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "http/offload.h"

namespace plumeter::http::testing {

class Threads {
 public:
  Threads() = default;
  ~Threads() {
    std::lock_guard lock(mu_);
    for (auto& t : threads_) t.join();
  }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

  Offload offload() {
    return [this](std::function<void()> work) {
      std::lock_guard lock(mu_);
      threads_.emplace_back(std::move(work));
      return true;
    };
  }

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

// Refuses every request, as a pool that cannot start a thread does.
inline Offload Refusing() {
  return [](std::function<void()>) { return false; };
}

}  // namespace plumeter::http::testing
