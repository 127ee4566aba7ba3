#include <algorithm>
#include <chrono>
#include <cstdint>

#include "planners/planner.hpp"
#include "planners/rounds.hpp"

namespace {

// Seeds the second route's roadmap apart from the first's.
constexpr std::uint64_t kSecondRouteStream = 0xD1B54A32D192ED03ULL;
// Nodes of a first roadmap past which no second route is grown: a query that hard would pay
// about its whole search again (the box through narrow-passage: a third of a second more),
// while an easy one, whose small first roadmap saw one route, pays milliseconds.
constexpr std::int64_t kSecondRouteMaxNodes = 1000;

// The probabilistic roadmap, grown in rounds (planners/rounds.hpp): after each round the
// endpoints are connected and searched for, and the first path found ends the work. A reused
// roadmap at or above the budget is only searched.
class PrmPlanner : public Planner {
  public:
    std::string name() const override { return "prm"; }

    PlanResult solve(const PlanningSpace& space, Roadmap& roadmap, const PlanRequest& request,
                     const Termination& termination, const BuildProgress& progress) const override {
        const bool grown_here = roadmap.n_states() == 0;
        PlanResult result =
            grow_and_search(space, roadmap, request, request.seed, termination, progress);
        if (!request.second_route || !request.simplify || !grown_here ||
            result.status != PlanStatus::kFound || termination.out_of_time() ||
            roadmap.n_states() > kSecondRouteMaxNodes) {
            return result;
        }
        const auto began = std::chrono::steady_clock::now();
        Roadmap other;
        Termination bounded = termination;
        bounded.node_budget =
            std::min(termination.node_budget,
                     2 * std::max<std::int64_t>(roadmap.n_states(), request.first_round));
        const PlanResult second =
            grow_and_search(space, other, request, request.seed ^ kSecondRouteStream, bounded, {});
        if (second.status == PlanStatus::kFound && second.length < result.length) {
            result.path = second.path;
            result.length = second.length;
            result.cost = second.cost;
        }
        result.simplify_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        return result;
    }

  private:
    static PlanResult grow_and_search(const PlanningSpace& space, Roadmap& roadmap,
                                      const PlanRequest& request, std::uint64_t seed,
                                      const Termination& termination,
                                      const BuildProgress& progress) {
        NearestIndex index(space.states, roadmap, termination.checkpoint);
        Engine engine(seed);
        return solve_in_rounds(
            space, roadmap, index, request, termination, [&](const Termination& round) {
                BuildOptions options = request.build;
                if (request.uniform_first_round && roadmap.n_states() == 0) {
                    options.sampler = nullptr;
                }
                return grow_roadmap(space, roadmap, index, engine, options, round, progress);
            });
    }
};

}  // namespace

std::unique_ptr<Planner> make_prm_planner() { return std::make_unique<PrmPlanner>(); }
