#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "common/checkpoint.hpp"

// When a planner must stop: a wall-clock deadline, a budget of roadmap nodes, and a checkpoint
// that is called now and then and ends the work by throwing (Ctrl-C). Running out of time or
// nodes is not an error: the planner reports what it has (see PlanStatus).
struct Termination {
    using Clock = std::chrono::steady_clock;

    std::optional<Clock::time_point> deadline;
    // Most nodes the roadmap may hold once the planner has grown it.
    std::int64_t node_budget = std::numeric_limits<std::int64_t>::max();
    // Nodes a round of growth stops at (see planners/rounds.hpp), when below node_budget. Such
    // a round makes no more sampling attempts than it has room for, so that no valid draw is
    // thrown away between rounds (a sampler that takes corners in rounds would lose those
    // corners); at the budget itself batches stay whole, as nothing past it is needed.
    std::int64_t node_target = std::numeric_limits<std::int64_t>::max();

    // The roadmap size growth stops at.
    std::int64_t aim() const { return node_target < node_budget ? node_target : node_budget; }
    // Sampling attempts for a batch of `batch` when the roadmap holds `nodes`.
    std::int64_t attempts(std::int64_t batch, std::int64_t nodes) const {
        const std::int64_t room = aim() - nodes;
        return node_target < node_budget && room < batch ? room : batch;
    }
    Checkpoint checkpoint;

    bool out_of_time() const { return deadline && Clock::now() >= *deadline; }
};
