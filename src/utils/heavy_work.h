// Admission to the memory-heavy part of a piece of work, one slot per CPU.
//
// A scrape of a large plugin list holds a few MiB from decoding the list until its answer is
// compressed, and that part is pure CPU work: running more of them at once than there are CPUs
// makes none finish sooner, it only multiplies the memory. Scrapes beyond the slots wait with
// nothing but their fetched body, so peak memory follows the CPUs, not the threads that are
// waiting on the network.
//
// The owner of the work opens a Scope on its thread; code deep inside the work calls Enter
// once its part turns heavy, and holds the slot until the Scope closes. Enter outside a Scope
// does nothing, and a second Enter in the same Scope does not take a second slot.
//
// Threads: any number of threads may open Scopes and Enter at once. A Scope belongs to the
// thread that opened it; its holder must not wait on other holders.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace plumeter::utils {

class HeavyWorkGate {
 public:
  explicit HeavyWorkGate(std::size_t slots);
  HeavyWorkGate(const HeavyWorkGate&) = delete;
  HeavyWorkGate& operator=(const HeavyWorkGate&) = delete;

  class Scope {
   public:
    explicit Scope(HeavyWorkGate& gate);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    friend class HeavyWorkGate;
    HeavyWorkGate& gate_;
    Scope* outer_;  // the Scope this one hides on the same thread, if any
    bool holding_ = false;
  };

  // Waits for a slot for the innermost Scope open on this thread.
  static void Enter();

  // Slots held right now, for tests and diagnostics.
  std::size_t Holding() const;

 private:
  void Acquire();
  void Release();

  const std::size_t slots_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::size_t held_ = 0;
};

}  // namespace plumeter::utils
