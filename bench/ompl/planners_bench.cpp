// OMPL's PRM, LazyPRM, PRMstar and RRTConnect on one query of a polygon world, stopped at the
// first solution or the time limit, with the same native checks as prm_bench.cpp.
//
// Usage: planners_bench WORLD_FILE PLANNER SEED TIME_LIMIT START_X START_Y GOAL_X GOAL_Y
//   PLANNER is PRM, LazyPRM, PRMstar or RRTConnect. Prints one JSON object:
//   {"solved": 0|1, "seconds": ..., "length": ..., "simplified_length": ..., "checks": ...}
//   where seconds is the time to the first solution (or to giving up), length the solution's
//   length as found, simplified_length after OMPL's own shortening (not timed), and checks
//   the state and motion checks made.

#include <ompl/base/ProblemDefinition.h>
#include <ompl/base/ScopedState.h>
#include <ompl/base/objectives/PathLengthOptimizationObjective.h>
#include <ompl/geometric/PathGeometric.h>
#include <ompl/geometric/PathSimplifier.h>
#include <ompl/geometric/planners/prm/LazyPRM.h>
#include <ompl/geometric/planners/prm/PRM.h>
#include <ompl/geometric/planners/prm/PRMstar.h>
#include <ompl/geometric/planners/rrt/RRTConnect.h>
#include <ompl/util/Console.h>
#include <ompl/util/RandomNumbers.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "bench_common.hpp"
#include "polygon_checks.hpp"

namespace ob = ompl::base;
namespace og = ompl::geometric;
using namespace bench_world;

namespace {

long state_checks = 0;

class CountingStateChecker : public ob::StateValidityChecker {
  public:
    CountingStateChecker(const ob::SpaceInformationPtr& si, const World& world)
        : ob::StateValidityChecker(si), world_(world) {}
    bool isValid(const ob::State* state) const override {
        ++state_checks;
        const Point p = as_point(state);
        return !world_.any_near(p, p, [p](const Obstacle& o) { return inside(p, o); });
    }

  private:
    const World& world_;
};

ob::PlannerPtr make(const std::string& name, const ob::SpaceInformationPtr& si) {
    if (name == "PRM") return std::make_shared<og::PRM>(si);
    if (name == "LazyPRM") return std::make_shared<og::LazyPRM>(si);
    if (name == "PRMstar") return std::make_shared<og::PRMstar>(si);
    if (name == "RRTConnect") return std::make_shared<og::RRTConnect>(si);
    throw std::invalid_argument("unknown planner " + name);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        std::cerr << "usage: planners_bench WORLD PLANNER SEED TIME_LIMIT SX SY GX GY\n";
        return 2;
    }
    const World world = read_world(argv[1]);
    const std::string name = argv[2];
    bench_common::seed_and_log(argv[3], ompl::msg::LOG_NONE);
    const double time_limit = std::stod(argv[4]);
    const auto [si, motions] = bench_common::plane<CountingStateChecker, PolygonMotionValidator>(
        world, world.x_low, world.x_high, world.y_low, world.y_high);
    const ob::StateSpacePtr& space = si->getStateSpace();

    ob::ScopedState<> start(space), goal(space);
    start[0] = std::stod(argv[5]);
    start[1] = std::stod(argv[6]);
    goal[0] = std::stod(argv[7]);
    goal[1] = std::stod(argv[8]);
    auto pdef = std::make_shared<ob::ProblemDefinition>(si);
    pdef->setStartAndGoalStates(start, goal);
    // Any solution satisfies the objective, so that the optimising planners stop at their
    // first as the others do.
    auto objective = std::make_shared<ob::PathLengthOptimizationObjective>(si);
    objective->setCostThreshold(objective->infiniteCost());
    pdef->setOptimizationObjective(objective);
    const ob::PlannerPtr planner = make(name, si);
    planner->setProblemDefinition(pdef);
    planner->setup();

    const bench_common::Stopwatch watch;
    // The first exact solution ends the run, as it does ours.
    const ob::PlannerStatus status = planner->solve(
        ob::plannerOrTerminationCondition(ob::timedPlannerTerminationCondition(time_limit),
                                          ob::exactSolnPlannerTerminationCondition(pdef)));
    const double elapsed = watch.seconds();
    const long checks = state_checks + static_cast<long>(motions->getValidMotionCount()) +
                        static_cast<long>(motions->getInvalidMotionCount());
    const bool solved = status == ob::PlannerStatus::EXACT_SOLUTION;
    double length = 0.0, simplified = 0.0;
    if (solved) {
        auto& path = static_cast<og::PathGeometric&>(*pdef->getSolutionPath());
        length = path.length();
        og::PathSimplifier(si).simplifyMax(path);
        simplified = path.length();
    }
    std::printf(
        "{\"solved\": %d, \"seconds\": %.9g, \"length\": %.9g, \"simplified_length\": %.9g, "
        "\"checks\": %ld}\n",
        solved ? 1 : 0, elapsed, length, simplified, checks);
    return 0;
}
