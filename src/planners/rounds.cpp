/*
 * Alternates growing a roadmap with searching it until a path is found or a limit ends the work.
 * Each search also yields the nodes the start and goal were joined to, and the next growth watches
 * these so it can stop once they connect. Build and query times are summed over the rounds and
 * written into the one result returned.
 */
#include "planners/rounds.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

// With a budget of 1000 and a first round of 100, the targets run 100, 200, 400, 800, 1000.
// Testing against half the budget before doubling also keeps 2 * nodes from overflowing.
std::int64_t next_round_target(std::int64_t nodes, std::int64_t first, std::int64_t budget) {
    const std::int64_t doubled = nodes >= budget / 2 ? budget : std::max(first, 2 * nodes);
    return std::min(doubled, budget);
}

namespace {

// The roadmap nodes an endpoint was joined to in `query`: the node itself when stored.
std::vector<std::int32_t> joined_nodes(const EndpointLinks& links, std::int32_t stored_id,
                                       std::int32_t n) {
    if (links.stored) return {stored_id};
    std::vector<std::int32_t> nodes;
    for (const std::int32_t target : links.targets) {
        // Only ids below the roadmap's current size name nodes that a growth can watch.
        if (target >= 0 && target < n) nodes.push_back(target);
    }
    return nodes;
}

JoinWatch watch_of(const QueryResult& query, std::int32_t n) {
    return {joined_nodes(query.start, query.start_id, n),
            joined_nodes(query.goal, query.goal_id, n)};
}

}  // namespace

PlanResult solve_in_rounds(const PlanningSpace& space, Roadmap& roadmap, NearestIndex& index,
                           const PlanRequest& request, const Termination& termination,
                           const GrowRound& grow) {
    double build_seconds = 0.0;
    double query_seconds = 0.0;
    JoinWatch watch;
    if (request.search_first) {
        PlanResult result =
            finish_plan(space, roadmap, index, request, termination, PlanStatus::kBudgetSpent);
        query_seconds += result.query_seconds;
        watch = watch_of(result.query, roadmap.n_states());
        if (result.status == PlanStatus::kFound) {
            result.build_seconds = build_seconds;
            result.query_seconds = query_seconds;
            return result;
        }
    }
    for (;;) {
        const auto began = std::chrono::steady_clock::now();
        Termination round = termination;
        // Counted from the nodes actually present, so a round the watch ended early leads to a
        // smaller next target.
        round.node_target =
            next_round_target(roadmap.n_states(), request.first_round, termination.node_budget);
        const BuildStatus built = grow(round, watch);
        build_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const PlanStatus if_no_path =
            built == BuildStatus::kNoFreeRoom ? PlanStatus::kNoFreeRoom : PlanStatus::kBudgetSpent;
        PlanResult result = finish_plan(space, roadmap, index, request, termination, if_no_path);
        query_seconds += result.query_seconds;
        watch = watch_of(result.query, roadmap.n_states());
        // A round ended by its watch also reports kComplete, so without a path the loop goes on.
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
