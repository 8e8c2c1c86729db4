// gzip (libdeflate, default level) and zstd (libzstd, level 1) of a whole answer. Pure CPU
// work with a few hundred KiB of tables each: the caller bounds how many run at once.
#include <fmt/format.h>
#include <libdeflate.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cstddef>
#include <memory>

#include "prom/exposition.h"

namespace plumeter::prom {
namespace {

// Level 1 is zstd's fastest standard level; the negative "fast" levels give up most of the
// compression, which is what a scrape over the network would pay for.
constexpr int kZstdLevel = 1;

// zlib's default level. libdeflate compresses a whole buffer at once, which is what we hold
// (0.78 ms against zlib's 1.38 ms for a 1,000-plugin answer).
constexpr int kGzipLevel = 6;

// Room for the first try: a metrics text compresses to a few per cent of its size (a
// 1,000-plugin answer: 11 KiB of 292), so the worst case's room, the size of the text, is
// asked for only when this is too little, and the data is compressed again into it.
std::size_t FirstRoom(std::size_t size) { return size / 8 + 1024; }

Result<std::string> Gzip(std::string_view data) {
  const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(
      libdeflate_alloc_compressor(kGzipLevel), &libdeflate_free_compressor);
  if (!c) return Fail("gzip: cannot set up the compressor");
  std::string out(FirstRoom(data.size()), '\0');
  size_t n = libdeflate_gzip_compress(c.get(), data.data(), data.size(), out.data(), out.size());
  if (n == 0) {
    out.assign(libdeflate_gzip_compress_bound(c.get(), data.size()), '\0');
    n = libdeflate_gzip_compress(c.get(), data.data(), data.size(), out.data(), out.size());
  }
  // The bound covers the worst case, so running out of room cannot happen.
  if (n == 0) return Fail("gzip: compression failed");
  out.resize(n);
  // Held until it is sent: keep only what was written.
  out.shrink_to_fit();
  return out;
}

Result<std::string> Zstd(std::string_view data) {
  const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> ctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  if (!ctx) return Fail("zstd: cannot set up the compressor");
  std::string out(FirstRoom(data.size()), '\0');
  size_t n =
      ZSTD_compressCCtx(ctx.get(), out.data(), out.size(), data.data(), data.size(), kZstdLevel);
  if (ZSTD_getErrorCode(n) == ZSTD_error_dstSize_tooSmall) {
    out.assign(ZSTD_compressBound(data.size()), '\0');
    n = ZSTD_compressCCtx(ctx.get(), out.data(), out.size(), data.data(), data.size(), kZstdLevel);
  }
  if (ZSTD_isError(n)) return Fail(fmt::format("zstd: {}", ZSTD_getErrorName(n)));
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
