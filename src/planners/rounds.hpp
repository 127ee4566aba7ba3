#pragma once

#include <cstdint>
#include <functional>

#include "planners/planner.hpp"
#include "planners/roadmap_builder.hpp"

// Planners that grow a roadmap until the endpoints connect do it in rounds: a first round of
// PlanRequest::first_round nodes, then each round doubles the roadmap, and after every round the
// endpoints are connected and searched for. The first path found ends the work, so an easy
// query costs a small roadmap and a hard one is still answered without the user naming a size.
// Doubling keeps the repeated searches at a constant share of the work: the searches of all
// rounds together cost about twice the last one.
// The node target of the round after one that ended with `nodes` nodes: at least `first`,
// twice `nodes` otherwise, never above `budget`.
std::int64_t next_round_target(std::int64_t nodes, std::int64_t first, std::int64_t budget);

// Grows the roadmap of the round: called with the termination to obey (the round's node target
// as its node_target, the caller's budget, deadline and checkpoint) and the nodes the start and
// the goal were joined to after the last round (BuildOptions::watch; empty before the first
// search that linked both), whose joining may end the round early.
using GrowRound = std::function<BuildStatus(const Termination& round, const JoinWatch& watch)>;

// Runs rounds of `grow` and a search after each (finish_plan), until a path is found, the node
// budget is reached, the deadline passes or sampling stops finding room; returns the result of
// the last search, with the build time of every round. The endpoints are not added.
PlanResult solve_in_rounds(const PlanningSpace& space, Roadmap& roadmap, NearestIndex& index,
                           const PlanRequest& request, const Termination& termination,
                           const GrowRound& grow);
