/*
 * Hands a fixed number of turns to threads in the order they ask. Turns of one thread form a chain
 * through t_turn and outer_, and those on the same CpuTurns share one root, which alone records
 * whether the turn is held. Waiting finds that root, gives its turn back for the scope and claims
 * one again at the end.
 */
#include "utils/cpu_turns.h"

#include <algorithm>

namespace plumeter::utils {
namespace {
// The innermost Turn of this thread, on any CpuTurns.
thread_local CpuTurns::Turn* t_turn = nullptr;
}  // namespace

CpuTurns::CpuTurns(std::size_t count) : count_(std::max<std::size_t>(1, count)), free_(count_) {}

std::size_t CpuTurns::Held() const {
  std::lock_guard lock(mu_);
  return count_ - free_;
}

std::size_t CpuTurns::Waiters() const {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

void CpuTurns::Acquire() {
  std::unique_lock lock(mu_);
  if (free_ > 0 && waiters_.empty()) {
    --free_;
    return;
  }
  Waiter self;
  waiters_.push_back(&self);
  self.granted.wait(lock, [&] { return self.ready; });
}

void CpuTurns::Release() {
  std::lock_guard lock(mu_);
  if (waiters_.empty()) {
    ++free_;
    return;
  }
  // Handed straight to the first in line, so that a thread arriving now cannot overtake it.
  Waiter* next = waiters_.front();
  waiters_.pop_front();
  // free_ stays unchanged because the turn passes directly to next. Notifying under mu_ matters:
  // the Waiter lives on the stack of Acquire, which cannot return and destroy it until the lock is
  // released.
  next->ready = true;
  next->granted.notify_one();
}

CpuTurns::Turn::Turn(CpuTurns& turns) : turns_(turns), outer_(t_turn), root_(this) {
  // The search passes over Turns on other CpuTurns: with A, then B, then A again, the third Turn
  // takes the first as its root.
  for (Turn* t = outer_; t; t = t->outer_) {
    if (&t->turns_ == &turns_) {
      root_ = t->root_;
      break;
    }
  }
  t_turn = this;
}

CpuTurns::Turn::~Turn() {
  // An inner Turn gives nothing back, since the root still needs it. Restoring t_turn requires
  // Turns to end in reverse order of their making.
  if (root_ == this && held_) turns_.Release();
  t_turn = outer_;
}

void CpuTurns::Turn::Hold() {
  if (root_->held_) return;
  turns_.Acquire();
  root_->held_ = true;
}

CpuTurns::Waiting::Waiting(CpuTurns& turns) : turn_(nullptr) {
  for (Turn* t = t_turn; t; t = t->outer_) {
    if (&t->turns_ == &turns) {
      turn_ = t->root_;
      break;
    }
  }
  if (turn_ && turn_->held_) {
    // Cleared before the release so that a nested Waiting finds no turn to give back a second
    // time.
    turn_->held_ = false;
    turns.Release();
  }
}

CpuTurns::Waiting::~Waiting() {
  if (turn_) turn_->Hold();
}

}  // namespace plumeter::utils
