#include <chrono>

#include "planners/planner.hpp"

namespace {

// The probabilistic roadmap: grows the roadmap to the node budget (or the deadline), then
// connects the endpoints and searches. A reused roadmap at or above the budget is only searched.
class PrmPlanner : public Planner {
  public:
    std::string name() const override { return "prm"; }

    PlanResult solve(const PlanningSpace& space, Roadmap& roadmap, const PlanRequest& request,
                     const Termination& termination, const BuildProgress& progress) const override {
        const auto began = std::chrono::steady_clock::now();
        NearestIndex index(space.states, roadmap, termination.checkpoint);
        Engine engine(request.seed);
        const BuildStatus built =
            grow_roadmap(space, roadmap, index, engine, request.build, termination, progress);
        const double build_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const PlanStatus if_no_path =
            built == BuildStatus::kNoFreeRoom ? PlanStatus::kNoFreeRoom : PlanStatus::kBudgetSpent;
        PlanResult result = finish_plan(space, roadmap, index, request, termination, if_no_path);
        result.build_seconds = build_seconds;
        return result;
    }
};

}  // namespace

std::unique_ptr<Planner> make_prm_planner() { return std::make_unique<PrmPlanner>(); }
