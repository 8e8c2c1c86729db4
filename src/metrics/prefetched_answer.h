// A scrape's plugin list fetched ahead of its gather, on an I/O thread (async_fetch.h). While
// a scope is open on a thread, the fluentd collector takes the answer from it instead of
// fetching, once.
#pragma once

#include <string>

#include "metrics/async_fetch.h"

namespace plumeter::metrics {

struct PrefetchedAnswer {
  std::string uri;
  AsyncFetch fetch;
  bool taken = false;
};

class PrefetchScope {
 public:
  // answer may be null: the scope then holds nothing.
  explicit PrefetchScope(PrefetchedAnswer* answer);
  ~PrefetchScope();
  PrefetchScope(const PrefetchScope&) = delete;
  PrefetchScope& operator=(const PrefetchScope&) = delete;

  // This thread's answer for uri, if a scope holds one not taken yet; nullptr otherwise.
  static PrefetchedAnswer* take(const std::string& uri);

 private:
  PrefetchedAnswer* outer_;
};

}  // namespace plumeter::metrics
