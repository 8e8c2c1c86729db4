#include "server/heap_trimmer.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace plumeter::server {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until the count reaches want; returns the count seen.
int WaitFor(const std::atomic<int>& count, int want) {
  for (int i = 0; i < 500 && count.load() < want; ++i) std::this_thread::sleep_for(10ms);
  return count.load();
}

TEST(HeapTrimmer, TrimsOnceAfterTheLastScrapeEndsAndNotWhileOneRuns) {
  std::atomic<int> trims{0};
  HeapTrimmer trimmer(20ms, [&] { ++trims; });
  trimmer.Enter();
  trimmer.Enter();
  trimmer.Leave();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(trims.load(), 0) << "trimmed while a scrape was still running";
  trimmer.Leave();
  EXPECT_EQ(WaitFor(trims, 1), 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(trims.load(), 1) << "nothing was freed since the last trim";

  { const HeapTrimmer::Busy busy(trimmer); }
  EXPECT_EQ(WaitFor(trims, 2), 2);
}

TEST(HeapTrimmer, StopsPromptlyWithATrimPending) {
  std::atomic<int> trims{0};
  {
    HeapTrimmer trimmer(std::chrono::hours(1), [&] { ++trims; });
    trimmer.Enter();
    trimmer.Leave();
  }  // the destructor must not wait out the quiet interval
  EXPECT_EQ(trims.load(), 0);
}

TEST(HeapTrimmer, ShrinksTheArenaOfTheThreadThatRanTheScrape) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator replaces glibc's heap";
#endif
  mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);           // as the daemon runs: no trim on free
  const auto heapBytes = [] { return mallinfo2().arena; };  // all arenas, main included
  HeapTrimmer trimmer(10ms);
  std::size_t grown = 0;
  // A new thread gets an arena of its own; a scrape there leaves 2 MiB of free top behind.
  std::thread([&] {
    const HeapTrimmer::Busy busy(trimmer);
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 4096; ++i) blocks.emplace_back(new char[512]());
    grown = heapBytes();
  }).join();
  ASSERT_GT(grown, std::size_t{2} << 20);
  std::size_t now = heapBytes();
  for (int i = 0; i < 500 && now > grown - (std::size_t{3} << 19); ++i) {
    std::this_thread::sleep_for(10ms);
    now = heapBytes();
  }
  EXPECT_LT(now, grown - (std::size_t{3} << 19)) << "the thread arena kept its free top";
}

}  // namespace
}  // namespace plumeter::server
