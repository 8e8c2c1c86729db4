#include "server/heap_trimmer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

}  // namespace
}  // namespace plumeter::server
