#pragma once

#include <condition_variable>
#include <mutex>

namespace plumeter::server {

// A one-shot signal without a value: closed at most once; Wait returns as soon as it is
// closed, at once if it already is. Safe to use from any thread.
class ExitSignal {
 public:
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return closed_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace plumeter::server
