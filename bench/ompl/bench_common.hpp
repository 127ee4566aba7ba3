#pragma once

// What the OMPL benches share: the plane they plan in, the seed and log level, the timer and
// memory figures, the PRM growth they time, and the segment-answering mode that lets the Python
// side compare their checks with ours.

#include <ompl/base/MotionValidator.h>
#include <ompl/base/ProblemDefinition.h>
#include <ompl/base/SpaceInformation.h>
#include <ompl/base/StateValidityChecker.h>
#include <ompl/base/spaces/RealVectorStateSpace.h>
#include <ompl/geometric/planners/prm/PRM.h>
#include <ompl/util/Console.h>
#include <ompl/util/RandomNumbers.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace bench_common {

namespace ob = ompl::base;
namespace og = ompl::geometric;

/// Wall-clock seconds since construction.
class Stopwatch {
  public:
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    }

  private:
    std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
};

/// Peak resident memory of this process image, in KiB. Not getrusage's ru_maxrss: Linux
/// carries that over from the parent through exec, and the parent is a larger Python process.
inline long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/// Seeds OMPL's generator from a command-line word and sets how much it logs.
inline void seed_and_log(const std::string& seed, ompl::msg::LogLevel level) {
    ompl::RNG::setSeed(static_cast<std::uint_fast32_t>(std::stoul(seed)));
    ompl::msg::setLogLevel(level);
}

/// The state of a 2-D real vector space as its two coordinates.
inline const double* values(const ob::State* state) {
    return state->as<ob::RealVectorStateSpace::StateType>()->values;
}

/// The plane [x_low, x_high] x [y_low, y_high] with `Checker` answering states and
/// `Validator` motions, each made from the space information and `world`; set up. The
/// validator is returned too, for its counts.
template <typename Checker, typename Validator, typename World>
std::pair<ob::SpaceInformationPtr, std::shared_ptr<Validator>> plane(const World& world,
                                                                     double x_low, double x_high,
                                                                     double y_low, double y_high) {
    auto space = std::make_shared<ob::RealVectorStateSpace>(2);
    ob::RealVectorBounds bounds(2);
    bounds.setLow(0, x_low);
    bounds.setHigh(0, x_high);
    bounds.setLow(1, y_low);
    bounds.setHigh(1, y_high);
    space->setBounds(bounds);
    auto si = std::make_shared<ob::SpaceInformation>(space);
    si->setStateValidityChecker(std::make_shared<Checker>(si, world));
    auto motions = std::make_shared<Validator>(si, world);
    si->setMotionValidator(motions);
    si->setup();
    return {si, motions};
}

/// Grows OMPL's PRM with `k` neighbours to `nodes` milestones and prints one JSON object:
/// {"seconds": ..., "nodes": ..., "edges": ..., "peak_kib": ...}.
inline int grow_prm_and_report(const ob::SpaceInformationPtr& si, unsigned long nodes,
                               unsigned int k) {
    auto planner = std::make_shared<og::PRM>(si);
    planner->setProblemDefinition(std::make_shared<ob::ProblemDefinition>(si));
    planner->setMaxNearestNeighbors(k);
    planner->setup();

    const long before = peak_kib();
    const Stopwatch watch;
    planner->growRoadmap(ob::PlannerTerminationCondition(
        [&planner, nodes] { return planner->milestoneCount() >= nodes; }));
    const double seconds = watch.seconds();
    const long after = peak_kib();

    std::printf("{\"seconds\": %.9g, \"nodes\": %lu, \"edges\": %lu, \"peak_kib\": %ld}\n", seconds,
                static_cast<unsigned long>(planner->milestoneCount()),
                static_cast<unsigned long>(boost::num_edges(planner->getRoadmap())),
                after - before);
    return 0;
}

/// Reads segments "x1 y1 x2 y2", one a line, from standard input and prints 1 for each that
/// `free(ax, ay, bx, by)` accepts, 0 otherwise.
template <typename Free>
int answer_segments(Free free) {
    double ax = 0, ay = 0, bx = 0, by = 0;
    while (std::cin >> ax >> ay >> bx >> by)
        std::cout << (free(ax, ay, bx, by) ? '1' : '0') << '\n';
    return 0;
}

}  // namespace bench_common
