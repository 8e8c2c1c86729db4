/*
 * Offers an answer to code running inside a scope on the same thread; nested scopes restore the
 * outer one.
 */
#include "metrics/prefetched_answer.h"

namespace plumeter::metrics {
namespace {

thread_local PrefetchedAnswer* current = nullptr;

}  // namespace

PrefetchScope::PrefetchScope(PrefetchedAnswer* answer) : outer_(current) { current = answer; }

PrefetchScope::~PrefetchScope() { current = outer_; }

PrefetchedAnswer* PrefetchScope::take(const std::string& uri) {
  // A second take of the same uri gets null.
  if (!current || current->taken || current->uri != uri) return nullptr;
  current->taken = true;
  return current;
}

}  // namespace plumeter::metrics
