// Compression contexts (libdeflate's match tables, a zstd context), lent to one answer at a time.
//
// A context is a few hundred KiB that every compression initialises anyway, and compressing is
// pure CPU work, so the daemon's pool holds at most one context per CPU and an answer that finds
// none free waits for one (about a millisecond at 1,000 plugins). Against a compressor of each
// answer's own: peak memory 4 MiB lower in a burst of 48 scrapes behind a slow monitor agent.
// DropSpare frees the contexts not lent, so that they hold memory only while scrapes keep coming.
//
// Threads: any number of threads may lease and drop at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

struct libdeflate_compressor;
typedef struct ZSTD_CCtx_s ZSTD_CCtx;

namespace plumeter::prom {

class CompressorPool {
 public:
  // A slot's contexts, each made when first asked for.
  struct Slot {
    Slot() = default;
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    libdeflate_compressor* gzip = nullptr;
    int gzipLevel = 0;
    ZSTD_CCtx* zstd = nullptr;
  };

  // A slot while it lives; waits for one when all of them are lent.
  class Lease {
   public:
    explicit Lease(CompressorPool& pool);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    // Null when the library cannot allocate one. A slot keeps the level last asked for.
    libdeflate_compressor* Gzip(int level);
    ZSTD_CCtx* Zstd();

   private:
    CompressorPool& pool_;
    std::unique_ptr<Slot> slot_;
  };

  explicit CompressorPool(std::size_t limit);

  // Frees the slots not lent now.
  void DropSpare();

  struct Counts {
    std::size_t live;   // slots lent or spare
    std::size_t spare;  // slots not lent
  };
  Counts Count();

 private:
  std::unique_ptr<Slot> Take();
  void Give(std::unique_ptr<Slot> slot);

  const std::size_t limit_;
  std::mutex mu_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Slot>> spare_;
  std::size_t live_ = 0;
};

// The daemon's pool: one slot per CPU.
CompressorPool& Compressors();

}  // namespace plumeter::prom
