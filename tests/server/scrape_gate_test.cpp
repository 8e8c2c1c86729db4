/*
 * Exercises a gate that limits how many scrapes run at once by handing out passes. Enter waits for
 * a free slot only as long as the patience given to the constructor, then returns a pass without
 * one. A pass gives its slot back when it is destroyed, so the tests steer the gate through the
 * lifetimes of their passes.
 */
#include "server/scrape_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

namespace plumeter::server {
namespace {

using namespace std::chrono_literals;

TEST(ScrapeGate, HoldsBackScrapesBeyondItsSlotsUntilOneLeaves) {
  // The patience far outlasts the test, so the third Enter can return with a slot only because one
  // came free.
  ScrapeGate gate(2, 60s);
  std::optional<ScrapeGate::Pass> first(gate.Enter());
  const ScrapeGate::Pass second = gate.Enter();
  EXPECT_TRUE(first->holdsSlot());
  EXPECT_TRUE(second.holdsSlot());

  std::atomic<bool> entered{false};
  auto third = std::async(std::launch::async, [&] {
    const ScrapeGate::Pass p = gate.Enter();
    entered = true;
    return p.holdsSlot();
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(entered.load()) << "a third scrape went through two slots";
  first.reset();  // the first scrape ends
  EXPECT_TRUE(third.get()) << "the waiting scrape must take the freed slot";
}

TEST(ScrapeGate, LetsAScrapeGoAheadWithoutASlotWhenItsPatienceRunsOut) {
  ScrapeGate gate(1, 20ms);
  const ScrapeGate::Pass holder = gate.Enter();
  ASSERT_TRUE(holder.holdsSlot());
  {
    const ScrapeGate::Pass late = gate.Enter();
    EXPECT_FALSE(late.holdsSlot());
  }
  // The late scrape gave back no slot it did not hold: the only slot is still taken.
  const ScrapeGate::Pass again = gate.Enter();
  EXPECT_FALSE(again.holdsSlot());
}

TEST(ScrapeGate, MovedPassLeavesOnce) {
  ScrapeGate gate(1, 20ms);
  {
    ScrapeGate::Pass a = gate.Enter();
    ScrapeGate::Pass b(std::move(a));
    EXPECT_FALSE(a.holdsSlot());  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_TRUE(b.holdsSlot());
  }
  const ScrapeGate::Pass p = gate.Enter();
  EXPECT_TRUE(p.holdsSlot());
  // p still holds the only slot. Had both a and b given it back, q would find a second one.
  const ScrapeGate::Pass q = gate.Enter();
  EXPECT_FALSE(q.holdsSlot()) << "a moved pass must not give its slot back twice";
}

TEST(ScrapeGate, SlotsFollowTheCpus) {
  // Two slots per CPU turn 8 into 16; lower counts, even 0, still get 4.
  EXPECT_EQ(ScrapeGate::SlotsFor(0), 4u);
  EXPECT_EQ(ScrapeGate::SlotsFor(1), 4u);
  EXPECT_EQ(ScrapeGate::SlotsFor(2), 4u);
  EXPECT_EQ(ScrapeGate::SlotsFor(8), 16u);
}

}  // namespace
}  // namespace plumeter::server
