// Polling for a condition that nothing signals (threads ending on their own), bounded at 10 s.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace plumeter::utils {

inline bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace plumeter::utils
