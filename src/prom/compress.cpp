// gzip (zlib, default level) and zstd (libzstd, level 1) of a whole answer.
#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>

#include <memory>

#include "prom/exposition.h"

namespace plumeter::prom {
namespace {

// Level 1 is zstd's fastest standard level; the negative "fast" levels give up most of the
// compression, which is what a scrape over the network would pay for.
constexpr int kZstdLevel = 1;

// Compression contexts are costly to set up (hundreds of KiB); each thread keeps one.
struct ZstdContext {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ~ZstdContext() { ZSTD_freeCCtx(ctx); }
};

struct GzipContext {
  z_stream stream{};
  bool ready = false;
  GzipContext() {
    // 15 + 16: the largest window with a gzip header and trailer.
    ready = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8,
                         Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~GzipContext() {
    if (ready) deflateEnd(&stream);
  }
};

Result<std::string> Gzip(std::string_view data) {
  thread_local GzipContext gz;
  if (!gz.ready || deflateReset(&gz.stream) != Z_OK)
    return Error("gzip: cannot set up the compressor");
  std::string out;
  out.resize(deflateBound(&gz.stream, data.size()));
  gz.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  gz.stream.next_out = reinterpret_cast<Bytef*>(out.data());
  // zlib counts in uInt; feed and drain in pieces so that answers above 4 GiB also work.
  constexpr size_t kMaxChunk = 1u << 30;
  size_t inLeft = data.size();
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (gz.stream.avail_in == 0 && inLeft > 0) {
      gz.stream.avail_in = static_cast<uInt>(std::min(inLeft, kMaxChunk));
      inLeft -= gz.stream.avail_in;
    }
    size_t written = static_cast<size_t>(reinterpret_cast<char*>(gz.stream.next_out) - out.data());
    if (written == out.size()) out.resize(out.size() * 2 + 64);
    gz.stream.next_out = reinterpret_cast<Bytef*>(out.data() + written);
    gz.stream.avail_out = static_cast<uInt>(std::min(out.size() - written, kMaxChunk));
    rc = deflate(&gz.stream, inLeft == 0 ? Z_FINISH : Z_NO_FLUSH);
  }
  if (rc != Z_STREAM_END) return Error(fmt::format("gzip: compression failed ({})", rc));
  out.resize(static_cast<size_t>(reinterpret_cast<char*>(gz.stream.next_out) - out.data()));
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
