#pragma once

#include <cstdint>
#include <functional>

#include "roadmap/roadmap.hpp"
#include "space/search_space.hpp"

// Builds a probabilistic roadmap from `space`: a first batch of `batch_size` edgeless nodes,
// then batch after batch, each sample joined to those of its `k` nearest roadmap states to
// which `space` allows a transition, until the running count (`batch_size` plus the accepted
// edges) reaches `target_count`; the batch in progress is still added in full.
//
// Throws std::invalid_argument for `batch_size` or `k` below 1 (before the space is asked
// anything) and when the first batch has fewer than `batch_size` rows; std::runtime_error
// when the space stops making progress (see PrmLimits). Every exception from the space or
// the roadmap passes through unchanged, and no roadmap is returned.
Roadmap build_prm(int target_count, int batch_size, int k, const SearchSpace& space,
                  const Checkpoint& checkpoint = {});

// Called by `build_roadmap` where build_prm calls its checkpoint, with the number of nodes stored.
using BuildProgress = std::function<void(std::int64_t nodes)>;

// Builds a probabilistic roadmap of `node_count` nodes from `space`: samples are drawn
// `batch_size` at a time, and each is joined to those of its `k` nearest roadmap states to
// which `space` allows a transition (the first sample stands alone). A sample equal to a stored
// state adds its edges to that node instead of a new one. Unlike build_prm, the size asked for
// is the size delivered.
//
// Throws std::invalid_argument for `node_count` below 1 or `batch_size` or `k` below 1 (before
// the space is asked anything), and std::runtime_error when the space stops making progress.
// Every exception from the space, the roadmap or `progress` passes through unchanged.
Roadmap build_roadmap(int node_count, int k, const SearchSpace& space, int batch_size,
                      const BuildProgress& progress = {});

// Bounds after which a build that cannot reach its target gives up instead of sampling for ever.
struct PrmLimits {
    // Consecutive later samples without any accepted edge.
    static constexpr int kMaxFruitlessSamples = 10000;
    // Consecutive later batches that came back without a single sample.
    static constexpr int kMaxEmptyBatches = 100;
};
