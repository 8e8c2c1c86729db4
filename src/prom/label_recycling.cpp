#include "prom/label_recycling.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace plumeter::prom {
namespace {

using Batch = std::vector<std::vector<LabelPair>>;

// Bounds, so that an odd scrape of a huge list cannot park memory here: batches beyond the
// number of scrapes that usually run at once, and vectors beyond a large list, are freed.
constexpr std::size_t kMaxBatches = 4;
constexpr std::size_t kMaxBatchVectors = 100'000;

std::mutex g_poolMu;
std::vector<Batch> g_pool;

// The batch this thread's samples draw from, and how deeply its scopes nest.
thread_local Batch t_batch;
thread_local int t_depth = 0;
// Whether the open scope has drawn its batch yet. It draws on its first sample, not when it
// opens: a gather that waits for the monitor agent holds none.
thread_local bool t_drawn = false;

void GiveBack(Batch&& batch) {
  if (batch.empty()) return;
  std::lock_guard lock(g_poolMu);
  if (g_pool.size() < kMaxBatches) g_pool.push_back(std::move(batch));
}

}  // namespace

SpareLabelsScope::SpareLabelsScope() {
  if (t_depth++ > 0) return;
  t_drawn = false;
}

SpareLabelsScope::~SpareLabelsScope() {
  if (--t_depth > 0) return;
  Batch rest = std::move(t_batch);
  t_batch = {};
  GiveBack(std::move(rest));
}

std::vector<LabelPair> TakeLabelVector() {
  if (t_depth == 0) return {};
  if (!t_drawn) {
    t_drawn = true;
    std::lock_guard lock(g_poolMu);
    if (!g_pool.empty()) {
      t_batch = std::move(g_pool.back());
      g_pool.pop_back();
    }
  }
  if (t_batch.empty()) return {};
  std::vector<LabelPair> v = std::move(t_batch.back());
  t_batch.pop_back();
  return v;
}

void RecycleLabels(std::vector<Family>& families) {
  std::size_t count = 0;
  for (const auto& f : families) count += f.metrics.size();
  Batch batch;
  batch.reserve(std::min(count, kMaxBatchVectors));
  for (auto& f : families) {
    for (auto& m : f.metrics) {
      if (batch.size() == kMaxBatchVectors) break;
      if (m.labels.capacity() > 0) batch.push_back(std::move(m.labels));
      m.labels = {};
    }
  }
  GiveBack(std::move(batch));
}

void DropSpareLabels() {
  std::vector<Batch> dropped;
  {
    std::lock_guard lock(g_poolMu);
    dropped.swap(g_pool);
  }
}

std::size_t SpareLabelVectors() {
  std::lock_guard lock(g_poolMu);
  std::size_t n = 0;
  for (const auto& b : g_pool) n += b.size();
  return n;
}

}  // namespace plumeter::prom
