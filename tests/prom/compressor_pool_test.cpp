/*
 * Tests the pool that lends out slots holding gzip and zstd compressors, with a fixed limit on how
 * many are in use at once. A Lease takes a slot for its own lifetime and waits when none is free;
 * the slot and its compressors then go to the next lease.
 */
#include "prom/compressor_pool.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace plumeter::prom {
namespace {

TEST(CompressorPool, ALeaseBeyondTheLimitWaitsForTheSlotInUse) {
  CompressorPool pool(1);
  std::atomic<libdeflate_compressor*> second{nullptr};
  std::thread waiter;
  libdeflate_compressor* first = nullptr;
  {
    // The order matters: the ASSERT comes before the thread starts, since returning with a
    // joinable thread would end the program, and the lease ends with this block, before the join,
    // or both sides would wait forever.
    CompressorPool::Lease lease(pool);
    first = lease.Gzip(6);
    ASSERT_NE(first, nullptr);
    waiter = std::thread([&] {
      CompressorPool::Lease other(pool);
      second = other.Gzip(6);
    });
  }
  waiter.join();
  // It got the first slot, its compressor already made, rather than a slot of its own.
  EXPECT_EQ(second.load(), first);
  EXPECT_EQ(pool.Count().live, 1u);
}

TEST(CompressorPool, ConcurrentLeasesStayWithinTheLimitAndSparesCanBeDropped) {
  CompressorPool pool(2);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> failures{0};
  const std::string text(20000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        CompressorPool::Lease lease(pool);
        const int now = ++inside;
        int seen = most.load();
        // Raises the maximum without a lock. A failed exchange reloads seen, so with now = 2 the
        // loop ends once another thread has stored 2.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::string out(text.size(), '\0');
        auto* c = lease.Gzip(6);
        if (!c ||
            libdeflate_gzip_compress(c, text.data(), text.size(), out.data(), out.size()) == 0 ||
            !lease.Zstd()) {
          ++failures;
        }
        // Counted down while the lease is still held, so inside never exceeds the number of leases
        // out.
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(most.load(), 2);
  const auto counts = pool.Count();
  EXPECT_GE(counts.live, 1u);
  EXPECT_LE(counts.live, 2u);
  // With all threads joined no lease is left, so each live slot must be spare.
  EXPECT_EQ(counts.spare, counts.live);

  pool.DropSpare();
  EXPECT_EQ(pool.Count().live, 0u);
  EXPECT_EQ(pool.Count().spare, 0u);
  // The pool makes slots again after a drop.
  CompressorPool::Lease again(pool);
  EXPECT_NE(again.Gzip(1), nullptr);
  EXPECT_EQ(pool.Count().live, 1u);
}

TEST(CompressorPool, ASlotAskedForAnotherLevelGetsACompressorOfThatLevel) {
  CompressorPool pool(1);
  CompressorPool::Lease lease(pool);
  const std::string text(4096, 'a');
  std::string stored(8192, '\0');
  std::string best(8192, '\0');
  // The output has 8192 bytes for 4096 of input, as level 0 adds its framing to the uncompressed
  // data.
  stored.resize(libdeflate_gzip_compress(lease.Gzip(0), text.data(), text.size(), stored.data(),
                                         stored.size()));
  best.resize(
      libdeflate_gzip_compress(lease.Gzip(12), text.data(), text.size(), best.data(), best.size()));
  // Level 0 stores the bytes as they are; level 12 compresses the run.
  EXPECT_GT(stored.size(), text.size());
  // An empty result means compression failed, and would slip through the size check below.
  ASSERT_FALSE(best.empty());
  EXPECT_LT(best.size(), 100u);
}

}  // namespace
}  // namespace plumeter::prom
