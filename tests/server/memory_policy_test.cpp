#include "server/memory_policy.h"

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

TEST(IdleTrim, TrimsOnceAfterTheLastScrapeEndsAndNotWhileOneRuns) {
  std::atomic<int> trims{0};
  IdleTrim trimmer(20ms, [&] { ++trims; });
  trimmer.Enter();
  trimmer.Enter();
  trimmer.Leave();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(trims.load(), 0) << "trimmed while a scrape was still running";
  trimmer.Leave();
  EXPECT_EQ(WaitFor(trims, 1), 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(trims.load(), 1) << "nothing was freed since the last trim";

  { const IdleTrim::Busy busy(trimmer); }
  EXPECT_EQ(WaitFor(trims, 2), 2);
}

TEST(IdleTrim, StopsPromptlyWithATrimPending) {
  std::atomic<int> trims{0};
  {
    IdleTrim trimmer(std::chrono::hours(1), [&] { ++trims; });
    trimmer.Enter();
    trimmer.Leave();
  }  // the destructor must not wait out the quiet interval
  EXPECT_EQ(trims.load(), 0);
}

// Freed memory stays in the heap while scrapes run and is given back once they pause.
TEST(IdleTrim, GivesTheFreedHeapBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator replaces glibc's heap";
#endif
  SetUpMemoryPolicy(2);
  // The free top of the heap, which a trim gives back (this thread's heap is the main one).
  const auto releasable = [] { return mallinfo2().keepcost; };
  IdleTrim trimmer(10ms);
  {
    const IdleTrim::Busy busy(trimmer);
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 8192; ++i) blocks.emplace_back(new char[512]());
  }
  ASSERT_GT(releasable(), std::size_t{2} << 20) << "freed memory left the heap at once";
  std::size_t now = releasable();
  for (int i = 0; i < 500 && now > (std::size_t{1} << 20); ++i) {
    std::this_thread::sleep_for(10ms);
    now = releasable();
  }
  EXPECT_LT(now, std::size_t{1} << 20) << "the free top stayed after scrapes paused";
}

}  // namespace
}  // namespace plumeter::server
