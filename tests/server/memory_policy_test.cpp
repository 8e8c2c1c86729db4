#include "server/memory_policy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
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

// Threads take the policy's arenas in turn and keep theirs while they allocate, wherever they
// run; without arenas of the policy's own, they are left where they are.
TEST(ArenaGroups, PlacesEachThreadInTheNextArenaAndKeepsItThere) {
  if (!ThreadArena()) GTEST_SKIP() << "built without jemalloc";
  const auto placedArena = [](const ArenaGroups& groups) {
    std::optional<unsigned> before, placed, kept;
    std::thread([&] {
      before = ThreadArena();
      groups.Enter();
      placed = ThreadArena();
      std::vector<std::unique_ptr<char[]>> blocks;
      for (int i = 0; i < 64; ++i) blocks.emplace_back(new char[(i + 1) * 4096]);
      std::this_thread::yield();
      groups.Enter();
      kept = ThreadArena();
    }).join();
    EXPECT_EQ(placed, kept) << "the thread left its arena";
    return std::pair{*before, *placed};
  };
  const ArenaGroups two(2);
  const auto first = placedArena(two);
  const auto second = placedArena(two);
  const auto third = placedArena(two);
  EXPECT_NE(first.second, second.second);
  EXPECT_EQ(first.second, third.second);
  EXPECT_NE(first.second, first.first) << "not moved off the automatic arena";

  const ArenaGroups none(0);
  const auto untouched = placedArena(none);
  EXPECT_EQ(untouched.first, untouched.second);
}

// The process's anonymous memory (heap, stacks and other private pages) in bytes.
std::size_t AnonymousBytes() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  std::size_t kib = 0;
  while (in >> key) {
    if (key == "Anonymous:" && in >> kib) return kib * 1024;
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  ADD_FAILURE() << "no Anonymous line in /proc/self/smaps_rollup";
  return 0;
}

// A scrape's worth of buffers in 8 KiB pieces, written to so that their pages are resident.
void AllocateAndFree(std::size_t bytes) {
  std::vector<std::string> blocks;
  for (std::size_t held = 0; held < bytes; held += 8192) blocks.emplace_back(8192, 'x');
}

// What a thread that ran a scrape and then ended held goes back to the system, and so does
// what a thread that stays (the next scrape may come minutes later) freed.
TEST(IdleTrim, GivesAScrapesMemoryBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
  IdleTrim trimmer(10ms);
  constexpr std::size_t kScrape = std::size_t{48} << 20;
  constexpr std::size_t kSlack = std::size_t{6} << 20;
  const auto settlesNear = [](std::size_t base) {
    std::size_t now = AnonymousBytes();
    for (int i = 0; i < 300 && now > base + kSlack; ++i) {
      std::this_thread::sleep_for(10ms);
      now = AnonymousBytes();
    }
    return now;
  };
  const std::size_t before = AnonymousBytes();
  std::thread([&] {
    const IdleTrim::Busy busy(trimmer);
    AllocateAndFree(kScrape);
  }).join();
  EXPECT_LE(settlesNear(before), before + kSlack) << "an ended thread's memory stayed";

  std::atomic<bool> scraped{false};
  std::atomic<bool> done{false};
  std::thread stays([&] {
    {
      const IdleTrim::Busy busy(trimmer);
      AllocateAndFree(kScrape);
    }
    scraped = true;
    while (!done) std::this_thread::sleep_for(1ms);
  });
  while (!scraped) std::this_thread::sleep_for(1ms);
  EXPECT_LE(settlesNear(before), before + kSlack) << "a waiting thread's freed memory stayed";
  done = true;
  stays.join();
}

}  // namespace
}  // namespace plumeter::server
