// Collects the body of one answer as its bytes arrive: decodes gzip and holds the body to its
// bound and to the budget that all fetches in flight share. One per fetch; not shared between
// threads (the budget itself is).
#pragma once

#include <zlib.h>

#include <cstddef>
#include <optional>
#include <string>

#include "utils/byte_budget.h"

namespace plumeter::fetch {

struct BodyLimits {
  std::size_t maxBodyBytes = 0;
  utils::ByteBudget* inFlight = nullptr;  // shared by all fetches in flight; none when null
};

// Why a body cannot be taken.
struct BodyRefused {
  std::string reason;
  bool overBound = false;  // a bound refused it; otherwise its coding is broken
};

class BodySink {
 public:
  explicit BodySink(const BodyLimits& limits) : limits_(limits) {}
  ~BodySink();
  BodySink(const BodySink&) = delete;
  BodySink& operator=(const BodySink&) = delete;

  // Starts the body of the final answer. announced is its Content-Length (0 if none); gzip
  // says whether its bytes are gzip-coded. Returns the reason when the body cannot be taken.
  std::optional<BodyRefused> begin(std::size_t announced, bool gzip);
  // The next bytes as they came over the wire.
  std::optional<BodyRefused> put(const char* data, std::size_t n);
  // The answer ended: a gzip stream must be complete.
  std::optional<BodyRefused> finish();

  std::string take() { return std::move(body_); }

 private:
  std::optional<BodyRefused> append(const char* data, std::size_t n);

  const BodyLimits limits_;
  std::string body_;
  std::size_t reserved_ = 0;  // our share of the shared budget
  std::size_t announced_ = 0;
  bool gzip_ = false;
  bool inflating_ = false;    // zs_ is initialised
  bool memberEnded_ = false;  // the last gzip member is complete
  z_stream zs_{};
};

}  // namespace plumeter::fetch
