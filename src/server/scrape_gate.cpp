/*
 * Counts the free slots under a mutex and lets a scrape wait a limited time for one.
 */
#include "server/scrape_gate.h"

#include <algorithm>

namespace plumeter::server {

ScrapeGate::ScrapeGate(std::size_t slots, std::chrono::milliseconds patience)
    : patience_(patience), free_(slots) {}

ScrapeGate::Pass::~Pass() {
  if (gate_) gate_->Leave();
}

ScrapeGate::Pass ScrapeGate::Enter() {
  std::unique_lock lock(mu_);
  // The null gate keeps the pass from giving back a slot it never took.
  if (!freed_.wait_for(lock, patience_, [this] { return free_ > 0; })) return Pass(nullptr);
  --free_;
  return Pass(this);
}

void ScrapeGate::Leave() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  freed_.notify_one();
}

std::size_t ScrapeGate::SlotsFor(unsigned cpus) {
  // 1 CPU gives 4 slots, 8 give 16.
  return std::max<std::size_t>(4, 2 * static_cast<std::size_t>(cpus));
}

}  // namespace plumeter::server
