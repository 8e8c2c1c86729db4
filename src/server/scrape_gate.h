// Bounds how many scrapes gather and encode at the same moment.
//
// A scrape of a large plugin list holds its answer body, its samples and its exposition, a
// few MiB, and is bound by the CPU while it decodes and encodes. Letting every waiting
// connection do that at once only multiplies the memory and the thread switching without
// finishing any sooner. A scrape that finds every slot taken waits for one, but never longer
// than the patience: then it goes ahead anyway, so a Fluentd that hangs in the scrapes holding
// the slots cannot hold the others back by more than that.
//
// Threads: Enter may be called from any number of threads at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace plumeter::server {

class ScrapeGate {
 public:
  ScrapeGate(std::size_t slots, std::chrono::milliseconds patience);
  ScrapeGate(const ScrapeGate&) = delete;
  ScrapeGate& operator=(const ScrapeGate&) = delete;

  // Held for the whole of one scrape; gives its slot back when it ends.
  class Pass {
   public:
    Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Pass& operator=(Pass&&) = delete;
    ~Pass();
    // False when the scrape went ahead without a slot because its patience ran out.
    bool holdsSlot() const { return gate_ != nullptr; }

   private:
    friend class ScrapeGate;
    explicit Pass(ScrapeGate* gate) : gate_(gate) {}
    ScrapeGate* gate_;
  };

  Pass Enter();

  // Slots for a machine with this many CPUs: two per CPU, so that one scrape waiting on the
  // network leaves the CPU to another, and never fewer than four.
  static std::size_t SlotsFor(unsigned cpus);

 private:
  void Leave();

  const std::chrono::milliseconds patience_;
  std::mutex mu_;
  std::condition_variable freed_;
  std::size_t free_;
};

}  // namespace plumeter::server
