/*
 * Limits how many Scopes hold a slot at once: a Scope registers itself in a thread-local pointer,
 * the static Enter finds it there and takes a slot, and the Scope's destructor gives the slot
 * back.
 */
#include "utils/heavy_work.h"

#include <algorithm>

namespace plumeter::utils {
namespace {

thread_local HeavyWorkGate::Scope* t_scope = nullptr;

}  // namespace

HeavyWorkGate::HeavyWorkGate(std::size_t slots) : slots_(std::max<std::size_t>(1, slots)) {}

HeavyWorkGate::Scope::Scope(HeavyWorkGate& gate) : gate_(gate), outer_(t_scope) { t_scope = this; }

HeavyWorkGate::Scope::~Scope() {
  if (holding_) gate_.Release();
  // Scopes on one thread must close in reverse order of opening, or this would restore the wrong
  // one.
  t_scope = outer_;
}

void HeavyWorkGate::Enter() {
  Scope* scope = t_scope;
  if (scope == nullptr || scope->holding_) return;
  scope->gate_.Acquire();
  scope->holding_ = true;
}

std::size_t HeavyWorkGate::Holding() const {
  std::lock_guard lock(mu_);
  return held_;
}

void HeavyWorkGate::Acquire() {
  std::unique_lock lock(mu_);
  freed_.wait(lock, [this] { return held_ < slots_; });
  ++held_;
}

void HeavyWorkGate::Release() {
  {
    std::lock_guard lock(mu_);
    --held_;
  }
  freed_.notify_one();
}

}  // namespace plumeter::utils
