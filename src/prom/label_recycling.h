// Label storage of served samples, lent to later gathers instead of freed and allocated again.
//
// A 1,000-plugin scrape builds 3,000 samples; their label vectors and the label values too long
// for a string's inline buffer were 7 of its 8 heap allocations per plugin, and under concurrent
// scrapes the allocator's arena locks made them a fifth of the scrape's CPU. Served samples give
// their label vectors (with the strings' buffers) to a shared pool; a gather takes one batch
// from it when it builds its first sample, and builds its samples in them. The pool is emptied when
// scrapes pause, before the heap is trimmed, so it only holds memory while scrapes keep coming.
//
// Threads: any number of threads may gather, recycle and drop at once.
#pragma once

#include <cstddef>
#include <vector>

#include "prom/metric.h"
#include "prom/registry.h"

namespace plumeter::prom {

// While it lives, samples that this thread builds take their label vectors from a batch of
// the pool. Scopes may nest; the outermost one takes the batch and gives back what is left.
class SpareLabelsScope {
 public:
  SpareLabelsScope();
  ~SpareLabelsScope();
  SpareLabelsScope(const SpareLabelsScope&) = delete;
  SpareLabelsScope& operator=(const SpareLabelsScope&) = delete;
};

// An empty vector for a sample's labels: a spare one (whose elements keep their strings'
// buffers, for resize and assign) inside a SpareLabelsScope that still has one, else a new one.
std::vector<LabelPair> TakeLabelVector();

// Gives the label vectors of these families' samples to the pool; the samples keep none.
void RecycleLabels(std::vector<Family>& families);

// Frees every spare in the pool.
void DropSpareLabels();

// Spare label vectors in the pool now (for tests).
std::size_t SpareLabelVectors();

}  // namespace plumeter::prom
