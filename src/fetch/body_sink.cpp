#include "fetch/body_sink.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace plumeter::fetch {
namespace {

constexpr std::size_t kInflateChunk = 64 * 1024;

BodyRefused overBound(std::string reason) { return {std::move(reason), true}; }
BodyRefused brokenGzip(std::string reason) { return {std::move(reason), false}; }

}  // namespace

BodySink::~BodySink() {
  if (inflating_) inflateEnd(&zs_);
  if (limits_.inFlight) limits_.inFlight->Give(reserved_);
}

std::optional<BodyRefused> BodySink::begin(std::size_t announced, bool gzip) {
  gzip_ = gzip;
  announced_ = gzip ? 0 : announced;
  // An announced length over the bound fails before any byte of the body is read.
  if (announced_ > limits_.maxBodyBytes) {
    return overBound(fmt::format("the body exceeds {} bytes", limits_.maxBodyBytes));
  }
  if (gzip_) {
    // 16 + the window bits: a gzip wrapper, not zlib's own.
    if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) return brokenGzip("gzip: cannot set up");
    inflating_ = true;
  }
  return std::nullopt;
}

std::optional<BodyRefused> BodySink::append(const char* data, std::size_t n) {
  if (n > limits_.maxBodyBytes - body_.size()) {
    return overBound(fmt::format("the body exceeds {} bytes", limits_.maxBodyBytes));
  }
  const std::size_t wanted = body_.size() + n;
  if (wanted > body_.capacity()) {
    // Room for the whole announced body at once, else the usual doubling; the shared budget
    // counts the capacity, not just the size.
    const std::size_t capacity =
        std::min(std::max({wanted, 2 * body_.capacity(), announced_}), limits_.maxBodyBytes);
    if (capacity > reserved_) {
      if (limits_.inFlight && !limits_.inFlight->TryTake(capacity - reserved_)) {
        return overBound(
            fmt::format("answers in flight exceed {} bytes together", limits_.inFlight->limit()));
      }
      reserved_ = capacity;
    }
    body_.reserve(capacity);
  }
  body_.append(data, n);
  return std::nullopt;
}

std::optional<BodyRefused> BodySink::put(const char* data, std::size_t n) {
  if (!gzip_) return append(data, n);
  char out[kInflateChunk];
  zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  zs_.avail_in = static_cast<uInt>(n);
  for (;;) {
    if (memberEnded_) {
      if (zs_.avail_in == 0) break;
      // Another member follows: a gzip body may be several members back to back.
      inflateReset(&zs_);
      memberEnded_ = false;
    }
    zs_.next_out = reinterpret_cast<Bytef*>(out);
    zs_.avail_out = sizeof out;
    const int rc = inflate(&zs_, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      return brokenGzip(fmt::format("gzip: {}", zs_.msg ? zs_.msg : "invalid data"));
    }
    if (auto err = append(out, sizeof out - zs_.avail_out)) return err;
    if (rc == Z_STREAM_END) {
      memberEnded_ = true;
      continue;
    }
    // Room left in the output: inflate took all the input it could.
    if (zs_.avail_out != 0) break;
  }
  return std::nullopt;
}

std::optional<BodyRefused> BodySink::finish() {
  if (gzip_ && !memberEnded_) return brokenGzip("gzip: unexpected end of the compressed data");
  return std::nullopt;
}

}  // namespace plumeter::fetch
