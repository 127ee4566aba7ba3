#include "planners/rounds.hpp"

#include <algorithm>
#include <chrono>

std::int64_t next_round_target(std::int64_t nodes, std::int64_t first, std::int64_t budget) {
    const std::int64_t doubled = nodes >= budget / 2 ? budget : std::max(first, 2 * nodes);
    return std::min(doubled, budget);
}

PlanResult solve_in_rounds(const PlanningSpace& space, Roadmap& roadmap, NearestIndex& index,
                           const PlanRequest& request, const Termination& termination,
                           const GrowRound& grow) {
    double build_seconds = 0.0;
    double query_seconds = 0.0;
    if (request.search_first) {
        PlanResult result =
            finish_plan(space, roadmap, index, request, termination, PlanStatus::kBudgetSpent);
        query_seconds += result.query_seconds;
        if (result.status == PlanStatus::kFound) {
            result.build_seconds = build_seconds;
            result.query_seconds = query_seconds;
            return result;
        }
    }
    for (;;) {
        const auto began = std::chrono::steady_clock::now();
        Termination round = termination;
        round.node_target =
            next_round_target(roadmap.n_states(), request.first_round, termination.node_budget);
        const BuildStatus built = grow(round);
        build_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const PlanStatus if_no_path =
            built == BuildStatus::kNoFreeRoom ? PlanStatus::kNoFreeRoom : PlanStatus::kBudgetSpent;
        PlanResult result = finish_plan(space, roadmap, index, request, termination, if_no_path);
        query_seconds += result.query_seconds;
        const bool last = result.status == PlanStatus::kFound || built != BuildStatus::kComplete ||
                          roadmap.n_states() >= termination.node_budget ||
                          termination.out_of_time();
        if (last) {
            result.build_seconds = build_seconds;
            result.query_seconds = query_seconds;
            return result;
        }
    }
}
