#include <algorithm>
#include <cmath>

#include "planners/planner.hpp"
#include "planners/rounds.hpp"

namespace {

// The asymptotically optimal roadmap: each new sample is offered its k nearest states with k
// growing as e (1 + 1/d) log n over the roadmap's n nodes, the least that keeps the roadmap
// connected and its paths converging to the shortest as it grows. k is set anew for every
// batch from the size the roadmap has when the batch starts; the build's own k is ignored.
class PrmStarPlanner : public Planner {
  public:
    std::string name() const override { return "prm*"; }

    PlanResult solve(const PlanningSpace& space, Roadmap& roadmap, const PlanRequest& request,
                     const Termination& termination, const BuildProgress& progress) const override {
        NearestIndex index(space.states, roadmap, termination.checkpoint);
        Engine engine(request.seed);
        const double factor = std::exp(1.0) * (1.0 + 1.0 / space.states.dimension());
        return solve_in_rounds(
            space, roadmap, index, request, termination,
            // Each batch sets its own k; a round grows to its target, paths improving with it.
            [&](const Termination& round, const JoinWatch& /*watch*/) {
                BuildOptions options = request.build;
                BuildStatus status = BuildStatus::kComplete;
                while (roadmap.n_states() < round.aim()) {
                    const double n = std::max(2.0, static_cast<double>(roadmap.n_states()));
                    options.k = std::max(1, static_cast<int>(std::ceil(factor * std::log(n))));
                    // One batch at this k. Its end is a target, not a budget: a target draws no
                    // more than it has room for, where a budget's whole draw would be cut at the
                    // batch's end and the rest thrown away, and a sampler that takes corners in
                    // rounds would lose those corners for good (in a maze of one-cell corridors
                    // the roadmap then falls apart). The round's own budget still holds.
                    Termination batch = round;
                    batch.node_target = std::min<std::int64_t>(
                        round.aim(), roadmap.n_states() + options.batch_size);
                    status = grow_roadmap(space, roadmap, index, engine, options, batch, progress);
                    if (status != BuildStatus::kComplete) break;
                }
                return status;
            });
    }
};

}  // namespace

std::unique_ptr<Planner> make_prm_star_planner() { return std::make_unique<PrmStarPlanner>(); }
