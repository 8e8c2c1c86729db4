/*
 * Lends compression slots while keeping their number, lent and spare together, at or below limit_.
 * A Lease takes a slot when built and gives it back when destroyed; Gzip and Zstd fill the slot on
 * first use, so a reused one spares the allocation. mu_ guards spare_ and live_, and freed_ wakes
 * waiting threads when either makes room.
 */
#include "prom/compressor_pool.h"

#include <libdeflate.h>
#include <zstd.h>

#include <algorithm>
#include <thread>

namespace plumeter::prom {

CompressorPool::Slot::~Slot() {
  libdeflate_free_compressor(gzip);  // both accept null
  ZSTD_freeCCtx(zstd);
}

CompressorPool::CompressorPool(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {
  spare_.reserve(limit_);  // so that giving a slot back never allocates
}

std::unique_ptr<CompressorPool::Slot> CompressorPool::Take() {
  std::unique_lock lock(mu_);
  freed_.wait(lock, [&] { return !spare_.empty() || live_ < limit_; });
  if (!spare_.empty()) {
    auto slot = std::move(spare_.back());
    spare_.pop_back();
    return slot;
  }
  // Counted before the lock is released, so that threads arriving during the allocation cannot
  // push the pool past its limit; the catch block takes the count back.
  ++live_;
  lock.unlock();
  try {
    return std::make_unique<Slot>();
  } catch (...) {
    lock.lock();
    --live_;
    lock.unlock();
    freed_.notify_one();
    throw;
  }
}

void CompressorPool::Give(std::unique_ptr<Slot> slot) {
  {
    std::lock_guard lock(mu_);
    spare_.push_back(std::move(slot));  // within the reserved capacity: cannot throw
  }
  freed_.notify_one();
}

void CompressorPool::DropSpare() {
  {
    std::lock_guard lock(mu_);
    // Dropped slots no longer count, so Take may build new ones: 8 live with 5 spare leaves 3.
    live_ -= spare_.size();
    spare_.clear();  // keeps the capacity
  }
  freed_.notify_all();
}

CompressorPool::Counts CompressorPool::Count() {
  std::lock_guard lock(mu_);
  return {live_, spare_.size()};
}

CompressorPool::Lease::Lease(CompressorPool& pool) : pool_(pool), slot_(pool.Take()) {}

CompressorPool::Lease::~Lease() { pool_.Give(std::move(slot_)); }

libdeflate_compressor* CompressorPool::Lease::Gzip(int level) {
  if (slot_->gzip && slot_->gzipLevel != level) {
    libdeflate_free_compressor(slot_->gzip);
    slot_->gzip = nullptr;
  }
  if (!slot_->gzip) {
    slot_->gzip = libdeflate_alloc_compressor(level);
    slot_->gzipLevel = level;
  }
  return slot_->gzip;
}

ZSTD_CCtx* CompressorPool::Lease::Zstd() {
  if (!slot_->zstd) slot_->zstd = ZSTD_createCCtx();
  return slot_->zstd;
}

CompressorPool& Compressors() {
  static CompressorPool pool(std::thread::hardware_concurrency());
  return pool;
}

}  // namespace plumeter::prom
