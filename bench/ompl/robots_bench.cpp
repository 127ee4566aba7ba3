// OMPL's PRM (or RRTConnect) for a robot with a body, behind tessaroid's own C++ robot
// checkers: the validity checker and the motion validator ask the same Disc, RigidBody or
// PlanarArm (src/robots) over the same PolygonWorkspace (src/workspace) that our planner asks,
// so both sides pay for exactly the same checks and certify motions the same way.
//
// Usage: robots_bench PROBLEM_FILE PLANNER SEED TIME_LIMIT
//   PROBLEM_FILE: "bounds XL XH YL YH", then "ring N" and N lines "x y" per polygon (boundary
//   first, clockwise; obstacles counter-clockwise, as tessaroid keeps them), then one of
//   "robot disc R", "robot body N" and N lines "x y", "robot arm BX BY WIDTH N L1 ... LN";
//   then "start Q..." and "goal Q...".
//   Prints one JSON object:
//   {"solved": 0|1, "seconds": ..., "joined_seconds": ..., "checks": ..., "peak_kib": ...,
//    "path": [[...]]}
//   where seconds is the time to the first exact solution (or to giving up) as OMPL's solve
//   reports it, joined_seconds the time at which the roadmap first joined start and goal (-1 if
//   it never did), peak_kib the growth of the process's peak memory while planning, and path
//   the solution after OMPL's simplifier (not timed).
//
// OMPL's PRM grows its roadmap on one thread while a second looks for a solution, sleeping a
// millisecond between looks; on a loaded machine that look can come several milliseconds after
// the roadmap joined the endpoints, so joined_seconds is the fairer figure for first solutions
// of a few milliseconds (a lower bound on OMPL's time: its search is not in it).
//
// The timed solve runs after an untimed one of the same problem on a throwaway planner, so that
// OMPL, like our planner in its long-lived benchmark process, does not pay for first-call costs
// (lazy symbol binding, fresh heap pages); peak_kib is the growth beyond what that warm-up held.

#include <ompl/base/MotionValidator.h>
#include <ompl/base/ProblemDefinition.h>
#include <ompl/base/ScopedState.h>
#include <ompl/base/SpaceInformation.h>
#include <ompl/base/StateValidityChecker.h>
#include <ompl/base/spaces/RealVectorStateSpace.h>
#include <ompl/base/spaces/SE2StateSpace.h>
#include <ompl/base/spaces/SO2StateSpace.h>
#include <ompl/geometric/PathGeometric.h>
#include <ompl/geometric/PathSimplifier.h>
#include <ompl/geometric/planners/prm/PRM.h>
#include <ompl/geometric/planners/rrt/RRTConnect.h>
#include <ompl/util/Console.h>
#include <ompl/util/RandomNumbers.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "robots/disc.hpp"
#include "robots/planar_arm.hpp"
#include "robots/rigid_body.hpp"
#include "workspace/polygon_workspace.hpp"

namespace ob = ompl::base;
namespace og = ompl::geometric;

namespace {

struct Problem {
    double x_low = 0, x_high = 0, y_low = 0, y_high = 0;
    std::vector<Polygon> polygons;
    std::string kind;
    double radius = 0;
    RigidBody::Ring footprint;
    Eigen::Vector2d base{0, 0};
    double width = 0;
    std::vector<double> lengths;
    std::vector<double> start, goal;
};

std::vector<double> read_numbers(std::istream& in, std::size_t n) {
    std::vector<double> values(n);
    for (double& v : values)
        if (!(in >> v)) throw std::runtime_error("read_problem: truncated numbers");
    return values;
}

Problem read_problem(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("read_problem: cannot open " + path);
    Problem p;
    std::string word;
    while (in >> word) {
        if (word == "bounds") {
            in >> p.x_low >> p.x_high >> p.y_low >> p.y_high;
        } else if (word == "ring") {
            std::size_t n = 0;
            in >> n;
            VertexMatrix ring(static_cast<Eigen::Index>(n), 2);
            for (std::size_t i = 0; i < n; ++i) in >> ring(i, 0) >> ring(i, 1);
            p.polygons.emplace_back(ring);
        } else if (word == "robot") {
            in >> p.kind;
            if (p.kind == "disc") {
                in >> p.radius;
            } else if (p.kind == "body") {
                std::size_t n = 0;
                in >> n;
                p.footprint.resize(static_cast<Eigen::Index>(n), 2);
                for (std::size_t i = 0; i < n; ++i) in >> p.footprint(i, 0) >> p.footprint(i, 1);
            } else if (p.kind == "arm") {
                std::size_t n = 0;
                in >> p.base.x() >> p.base.y() >> p.width >> n;
                p.lengths = read_numbers(in, n);
            } else {
                throw std::runtime_error("read_problem: unknown robot " + p.kind);
            }
        } else if (word == "start" || word == "goal") {
            const std::size_t n = p.kind == "disc" ? 2 : p.kind == "body" ? 3 : p.lengths.size();
            (word == "start" ? p.start : p.goal) = read_numbers(in, n);
        } else {
            throw std::runtime_error("read_problem: unknown line " + word);
        }
    }
    return p;
}

/// OMPL's state as the row of coordinates our checkers read.
void to_row(const Problem& p, const ob::State* state, double* row) {
    if (p.kind == "disc") {
        const auto* s = state->as<ob::RealVectorStateSpace::StateType>();
        row[0] = s->values[0];
        row[1] = s->values[1];
    } else if (p.kind == "body") {
        const auto* s = state->as<ob::SE2StateSpace::StateType>();
        row[0] = s->getX();
        row[1] = s->getY();
        row[2] = s->getYaw();
    } else {
        const auto* s = state->as<ob::CompoundStateSpace::StateType>();
        for (std::size_t j = 0; j < p.lengths.size(); ++j)
            row[j] = s->as<ob::SO2StateSpace::StateType>(static_cast<unsigned>(j))->value;
    }
}

std::atomic<long> checks{0};

class Validity : public ob::StateValidityChecker {
  public:
    Validity(const ob::SpaceInformationPtr& si, const Problem& p, const ValidityChecker& c)
        : ob::StateValidityChecker(si), p_(p), checker_(c) {}
    bool isValid(const ob::State* state) const override {
        double row[64];
        to_row(p_, state, row);
        std::uint8_t out = 0;
        checker_.valid_states(row, 1, &out);
        ++checks;
        return out != 0;
    }

  private:
    const Problem& p_;
    const ValidityChecker& checker_;
};

class Motions : public ob::MotionValidator {
  public:
    Motions(const ob::SpaceInformationPtr& si, const Problem& p, const ValidityChecker& c)
        : ob::MotionValidator(si), p_(p), checker_(c) {}
    bool checkMotion(const ob::State* a, const ob::State* b) const override {
        double from[64], to[64];
        to_row(p_, a, from);
        to_row(p_, b, to);
        // Both ends are roadmap milestones or endpoints, already checked: as our planner does,
        // only the motion between them is asked about.
        std::uint8_t out = 0;
        checker_.valid_motions(from, to, 1, &out);
        ++checks;
        if (out)
            ++valid_;
        else
            ++invalid_;
        return out != 0;
    }
    bool checkMotion(const ob::State* a, const ob::State* b,
                     std::pair<ob::State*, double>& last_valid) const override {
        // No point along a refused motion is certified but its start.
        const bool ok = checkMotion(a, b);
        if (!ok) {
            if (last_valid.first != nullptr) si_->copyState(last_valid.first, a);
            last_valid.second = 0.0;
        }
        return ok;
    }

  private:
    const Problem& p_;
    const ValidityChecker& checker_;
};

/// OMPL's PRM, unchanged, able to say whether its roadmap has joined a start and a goal yet.
class WatchedPrm : public og::PRM {
  public:
    using og::PRM::PRM;
    bool joined() {
        const std::lock_guard<std::mutex> lock(graphMutex_);
        for (const Vertex s : startM_)
            for (const Vertex g : goalM_)
                if (sameComponent(s, g)) return true;
        return false;
    }
};

ob::PlannerPtr make_planner(const std::string& name, const ob::SpaceInformationPtr& si) {
    if (name == "PRM") return std::make_shared<WatchedPrm>(si);
    if (name == "RRTConnect") return std::make_shared<og::RRTConnect>(si);
    throw std::invalid_argument("unknown planner " + name);
}

ob::ProblemDefinitionPtr make_problem(const ob::SpaceInformationPtr& si,
                                      const ob::ScopedState<>& start,
                                      const ob::ScopedState<>& goal) {
    auto pdef = std::make_shared<ob::ProblemDefinition>(si);
    pdef->setStartAndGoalStates(start, goal);
    return pdef;
}

ob::PlannerTerminationCondition until_solved(const ob::ProblemDefinitionPtr& pdef,
                                             double time_limit) {
    return ob::plannerOrTerminationCondition(ob::timedPlannerTerminationCondition(time_limit),
                                             ob::exactSolnPlannerTerminationCondition(pdef));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: robots_bench PROBLEM PLANNER SEED TIME_LIMIT\n";
        return 2;
    }
    const Problem p = read_problem(argv[1]);
    const std::string planner_name = argv[2];
    bench_common::seed_and_log(argv[3], ompl::msg::LOG_NONE);
    const double time_limit = std::stod(argv[4]);

    const PolygonWorkspace workspace(p.polygons, Eigen::Vector2d(p.x_low, p.y_low),
                                     Eigen::Vector2d(p.x_high, p.y_high));
    std::unique_ptr<ValidityChecker> checker;
    ob::StateSpacePtr space;
    ob::RealVectorBounds bounds(2);
    bounds.setLow(0, p.x_low);
    bounds.setHigh(0, p.x_high);
    bounds.setLow(1, p.y_low);
    bounds.setHigh(1, p.y_high);
    if (p.kind == "disc") {
        checker = std::make_unique<Disc>(workspace, p.radius);
        auto s = std::make_shared<ob::RealVectorStateSpace>(2);
        s->setBounds(bounds);
        space = s;
    } else if (p.kind == "body") {
        checker = std::make_unique<RigidBody>(workspace, p.footprint);
        auto s = std::make_shared<ob::SE2StateSpace>();
        s->setBounds(bounds);
        space = s;
    } else {
        std::vector<PlanarArm::Limits> limits(p.lengths.size());
        checker = std::make_unique<PlanarArm>(workspace, p.base, p.lengths, p.width, limits);
        auto s = std::make_shared<ob::CompoundStateSpace>();
        // Each joint weighted by the arm beyond it, as our metric weighs it.
        double beyond = 0;
        for (const double l : p.lengths) beyond += l;
        for (const double l : p.lengths) {
            s->addSubspace(std::make_shared<ob::SO2StateSpace>(), beyond);
            beyond -= l;
        }
        space = s;
    }
    auto si = std::make_shared<ob::SpaceInformation>(space);
    si->setStateValidityChecker(std::make_shared<Validity>(si, p, *checker));
    si->setMotionValidator(std::make_shared<Motions>(si, p, *checker));
    si->setup();

    ob::ScopedState<> start(space), goal(space);
    for (std::size_t i = 0; i < p.start.size(); ++i) {
        start[static_cast<unsigned>(i)] = p.start[i];
        goal[static_cast<unsigned>(i)] = p.goal[i];
    }
    {
        const auto pdef = make_problem(si, start, goal);
        const ob::PlannerPtr warm = make_planner(planner_name, si);
        warm->setProblemDefinition(pdef);
        warm->setup();
        warm->solve(until_solved(pdef, time_limit));
    }
    checks = 0;

    const auto pdef = make_problem(si, start, goal);
    const ob::PlannerPtr planner = make_planner(planner_name, si);
    planner->setProblemDefinition(pdef);
    planner->setup();
    auto* const watched = dynamic_cast<WatchedPrm*>(planner.get());

    const long memory_before = bench_common::peak_kib();
    const bench_common::Stopwatch watch;
    // Asked by both of PRM's threads; it only watches, never stops the planner.
    std::atomic<double> joined_at{-1.0};
    const ob::PlannerTerminationCondition watch_join([&] {
        if (watched != nullptr && joined_at.load() < 0.0 && watched->joined()) {
            double unset = -1.0;
            joined_at.compare_exchange_strong(unset, watch.seconds());
        }
        return false;
    });
    const ob::PlannerStatus status = planner->solve(
        ob::plannerOrTerminationCondition(until_solved(pdef, time_limit), watch_join));
    const double elapsed = watch.seconds();
    const long memory = bench_common::peak_kib() - memory_before;
    const bool solved = status == ob::PlannerStatus::EXACT_SOLUTION;
    std::printf(
        "{\"solved\": %d, \"seconds\": %.9g, \"joined_seconds\": %.9g, \"checks\": %ld, "
        "\"peak_kib\": %ld, \"path\": [",
        solved ? 1 : 0, elapsed, joined_at.load(), checks.load(), memory);
    if (solved) {
        auto& path = static_cast<og::PathGeometric&>(*pdef->getSolutionPath());
        og::PathSimplifier(si).simplifyMax(path);
        for (std::size_t i = 0; i < path.getStateCount(); ++i) {
            double row[64];
            to_row(p, path.getState(i), row);
            const std::size_t d = p.start.size();
            std::printf("%s[", i ? ", " : "");
            for (std::size_t j = 0; j < d; ++j) std::printf("%s%.17g", j ? ", " : "", row[j]);
            std::printf("]");
        }
    }
    std::printf("]}\n");
    return 0;
}
