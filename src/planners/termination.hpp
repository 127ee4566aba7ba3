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
    Checkpoint checkpoint;

    bool out_of_time() const { return deadline && Clock::now() >= *deadline; }
};
