// gzip (libdeflate, default level) and zstd (libzstd, level 1) of a whole answer.
#include <fmt/format.h>
#include <libdeflate.h>
#include <zstd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "prom/exposition.h"

namespace plumeter::prom {
namespace {

// Level 1 is zstd's fastest standard level; the negative "fast" levels give up most of the
// compression, which is what a scrape over the network would pay for.
constexpr int kZstdLevel = 1;

// zlib's default level. libdeflate writes the same gzip format about three times faster than
// zlib at this level because it compresses a whole buffer at once, which is what we hold.
constexpr int kGzipLevel = 6;

// Compression contexts are costly to set up (hundreds of KiB); each thread keeps one.
struct ZstdContext {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ~ZstdContext() { ZSTD_freeCCtx(ctx); }
};

struct DeflateDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using DeflatePtr = std::unique_ptr<libdeflate_compressor, DeflateDeleter>;

// A gzip compressor holds about 800 KiB of match tables. Scrapes borrow one from this free list
// instead of one per thread, so the count follows the scrapes that compress at the same moment.
class DeflatePool {
 public:
  DeflatePtr Take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        DeflatePtr c = std::move(free_.back());
        free_.pop_back();
        return c;
      }
    }
    return DeflatePtr(libdeflate_alloc_compressor(kGzipLevel));
  }
  void Give(DeflatePtr c) {
    std::lock_guard lock(mu_);
    // Beyond a few idle ones, compressors go back to the system.
    if (free_.size() < kKeep) free_.push_back(std::move(c));
  }

 private:
  static constexpr std::size_t kKeep = 4;
  std::mutex mu_;
  std::vector<DeflatePtr> free_;
};

DeflatePool& Deflaters() {
  static DeflatePool* pool = new DeflatePool();  // never destroyed: scrapes may outlive exit
  return *pool;
}

Result<std::string> Gzip(std::string_view data) {
  DeflatePtr c = Deflaters().Take();
  if (!c) return Error("gzip: cannot set up the compressor");
  std::string out;
  out.resize(libdeflate_gzip_compress_bound(c.get(), data.size()));
  const size_t n =
      libdeflate_gzip_compress(c.get(), data.data(), data.size(), out.data(), out.size());
  Deflaters().Give(std::move(c));
  // The bound is exact for the worst case, so running out of room cannot happen.
  if (n == 0) return Error("gzip: compression failed");
  out.resize(n);
  // The bound is about the input's size; the reply is held until it is sent, so keep only
  // what was written.
  out.shrink_to_fit();
  return out;
}

Result<std::string> Zstd(std::string_view data) {
  thread_local ZstdContext z;
  if (!z.ctx) return Error("zstd: cannot set up the compressor");
  std::string out;
  out.resize(ZSTD_compressBound(data.size()));
  size_t n = ZSTD_compressCCtx(z.ctx, out.data(), out.size(), data.data(), data.size(), kZstdLevel);
  if (ZSTD_isError(n)) return Error(fmt::format("zstd: {}", ZSTD_getErrorName(n)));
  out.resize(n);
  return out;
}

}  // namespace

Result<std::string> Compress(Encoding e, std::string_view data) {
  switch (e) {
    case Encoding::Gzip:
      return Gzip(data);
    case Encoding::Zstd:
      return Zstd(data);
    case Encoding::Identity:
      break;
  }
  return std::string(data);
}

}  // namespace plumeter::prom
