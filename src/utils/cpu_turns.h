// Turns at the CPU: how many threads do CPU-heavy work at once. A thread that waits (on the
// network) gives its turn back for the wait, so waiting is never bounded by the turns.
//
// Threads: every member may be called from any number of threads at once. A Turn and a Waiting
// belong to the thread that made them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace plumeter::utils {

class CpuTurns {
 public:
  // count: turns at once, at least 1.
  explicit CpuTurns(std::size_t count);
  CpuTurns(const CpuTurns&) = delete;
  CpuTurns& operator=(const CpuTurns&) = delete;

  // The calling thread's claim on a turn: held from Hold(), or from the end of the first
  // Waiting on these turns, until the Turn goes. Threads are served in the order they asked.
  class Turn {
   public:
    explicit Turn(CpuTurns& turns);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    // Blocks until the turn is held; at once when it is.
    void Hold();
    bool held() const { return root_->held_; }

   private:
    friend class CpuTurns;
    CpuTurns& turns_;
    Turn* outer_;  // the thread's Turn before this one
    // A Turn made while the thread has one on the same turns is that one: a thread never
    // waits for a second turn while it holds one.
    Turn* root_;
    bool held_ = false;  // root only
  };

  // The calling thread is about to wait: for the scope, the turn it holds on these turns goes to
  // another thread. At the end a thread that has a Turn on these turns holds it (again), so the
  // wait's result is worked on in a turn; a thread without one just goes on.
  class Waiting {
   public:
    explicit Waiting(CpuTurns& turns);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    Turn* turn_;  // the thread's Turn on these turns, if any
  };

  // Turns held now and threads in line for one, for tests and diagnostics.
  std::size_t Held() const;
  std::size_t Waiters() const;

 private:
  struct Waiter {
    std::condition_variable granted;
    bool ready = false;
  };
  void Acquire();
  void Release();

  const std::size_t count_;
  mutable std::mutex mu_;
  std::size_t free_;
  std::deque<Waiter*> waiters_;  // in the order they asked
};

}  // namespace plumeter::utils
