#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "cspace/state_space.hpp"
#include "cspace/validity.hpp"
#include "planners/edge_cost.hpp"
#include "planners/nearest_index.hpp"
#include "planners/termination.hpp"
#include "roadmap/roadmap.hpp"

// Called with the number of roadmap nodes after every batch.
using BuildProgress = std::function<void(std::int64_t nodes)>;

class Sampler;

// Which of a new sample's k nearest states it is joined to.
enum class ConnectRule {
    // Every one it reaches by a valid motion: many cycles, so the roadmap's own paths are short.
    kEveryNeighbour,
    // One per connected component: of the neighbours in a component the sample is not yet
    // joined to, the nearest is checked, and a farther one only when that motion fails. In open
    // space most neighbours share the sample's component after its first edge, so a sample
    // costs about one motion check instead of k; the roadmap is nearly a forest, its paths
    // longer before shortening. For expensive motion checks and first solutions.
    kOncePerComponent,
};

// Two sets of roadmap nodes (ids) whose joining ends a growth early: see BuildOptions::watch.
struct JoinWatch {
    std::vector<std::int32_t> first;
    std::vector<std::int32_t> second;
    bool empty() const { return first.empty() || second.empty(); }
};

struct BuildOptions {
    // Nearest roadmap states each new sample is offered.
    int k = 15;
    // Sampler attempts per batch: the validity checker answers this many states in one call
    // (a narrow-passage sampler asks a few calls of at most this many).
    int batch_size = 100;
    EdgeCost cost = EdgeCost::kLength;
    // Where the nodes come from (planners/sampler.hpp); uniform draws when null. Not owned.
    const Sampler* sampler = nullptr;
    // Threads that share the searches and candidate lists of the draws. Above 1, with
    // kEveryNeighbour, the draws of several batches (a couple of thousand) are connected
    // together, their motions asked in one valid_motions call: a checker that answers from
    // one thread only should be given 1. The roadmap is the same for any number.
    int workers = 1;
    ConnectRule connect = ConnectRule::kEveryNeighbour;
    // With kOncePerComponent, when not null and not empty: growth ends, complete, after the
    // first batch that leaves a node of watch->first and one of watch->second in one component,
    // and batches are kept small (kWatchedBatchShare) so that it ends soon after. A planner
    // growing in rounds watches the nodes the start and the goal were joined to: once they
    // are connected the round need not grow on to its target. Not owned.
    const JoinWatch* watch = nullptr;
};

// While watching (BuildOptions::watch), a batch holds at most this share of the roadmap's
// nodes, but no fewer attempts than kWatchedBatchLeast: a join found in a batch then comes
// with at most a quarter more nodes than it needed.
inline constexpr std::int64_t kWatchedBatchShare = 4;
inline constexpr std::int64_t kWatchedBatchLeast = 8;

enum class BuildStatus {
    kComplete,    // the roadmap holds the node budget
    kOutOfTime,   // the deadline passed first
    kNoFreeRoom,  // batch after batch of draws brought no new valid state
};

// Grows `roadmap` until it holds termination.aim() nodes, the deadline passes, or sampling
// stops finding room. Each batch: the valid states the sampler (uniform when none) yields from
// termination.attempts(batch_size, nodes) attempts drawn from `engine`, for each its k nearest
// states among the roadmap and the batch's earlier draws (exact, by `index`, ties by node id), one
// valid_motions call for all those pairs (from the draw to the neighbour), then every draw added in
// order with an edge to each neighbour it reaches, priced by `options.cost`. With
// ConnectRule::kOncePerComponent the pairs are asked in waves instead, one valid_motions call per
// wave: each wave asks, for every draw, the nearest unasked neighbour of each component the draw
// is not yet joined to, and the answers join components in draw order before the next wave. Same
// engine state, same roadmap, bit for bit.
//
// With options.workers above 1 and kEveryNeighbour, consecutive batches are sampled first and
// connected as one: a draw's k nearest among the roadmap and the earlier draws are the same
// whichever of them the roadmap holds already, so the roadmap is bit for bit that of one batch
// at a time; `progress` is still told after each batch, and a deadline or give-up found while
// sampling first connects the batches sampled. The motions are then asked of the checker a
// spreading checker wraps (planners/parallel_checker.hpp), from the builder's own threads, a few
// draws at a time while the calling thread gives the draws already answered their edges and
// another stores their states behind it: a checker that throws leaves those draws in the
// roadmap, each with all of its edges. `progress` is then told the batches' sizes once the
// whole group is in.
//
// `index` must index `roadmap`; it is kept in step. The checkpoint is called once per batch and
// whatever it throws passes through; the nodes of finished batches stay (the roadmap is valid
// after every batch). Throws std::invalid_argument for k, batch_size or workers below 1.
BuildStatus grow_roadmap(const PlanningSpace& space, Roadmap& roadmap, NearestIndex& index,
                         Engine& engine, const BuildOptions& options,
                         const Termination& termination, const BuildProgress& progress = {});

// Consecutive batches without a single new valid state after which a build gives up.
inline constexpr int kMaxFruitlessBatches = 100;
