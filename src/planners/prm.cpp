#include "planners/planner.hpp"
#include "planners/rounds.hpp"

namespace {

// The probabilistic roadmap, grown in rounds (planners/rounds.hpp): after each round the
// endpoints are connected and searched for, and the first path found ends the work. A reused
// roadmap at or above the budget is only searched.
class PrmPlanner : public Planner {
  public:
    std::string name() const override { return "prm"; }

    PlanResult solve(const PlanningSpace& space, Roadmap& roadmap, const PlanRequest& request,
                     const Termination& termination, const BuildProgress& progress) const override {
        NearestIndex index(space.states, roadmap, termination.checkpoint);
        Engine engine(request.seed);
        return solve_in_rounds(
            space, roadmap, index, request, termination, [&](const Termination& round) {
                return grow_roadmap(space, roadmap, index, engine, request.build, round, progress);
            });
    }
};

}  // namespace

std::unique_ptr<Planner> make_prm_planner() { return std::make_unique<PrmPlanner>(); }
