// OMPL's PRM in the benchmark's polygon world, with a native validity checker.
//
// Usage: prm_bench WORLD_FILE NODES K SEED
//   Prints one JSON object: {"seconds": ..., "nodes": ..., "edges": ..., "peak_kib": ...}
// or:    prm_bench WORLD_FILE check
//   Reads segments "x1 y1 x2 y2", one a line, from standard input and prints 1 for each that
//   the motion validator accepts, 0 otherwise, so that the bench can compare the checkers.
//
// The world file holds the sampling bounds and the obstacles, written by bench/polygon_world.py:
//   bounds X_LOW X_HIGH Y_LOW Y_HIGH
//   polygon N   followed by N lines "x y", one per vertex, counter-clockwise (solid)
// The checks follow the same semantics as tessaroid's PolygonSpace: a state is valid when it lies
// in no obstacle, a motion when its segment touches no obstacle edge and does not lie inside one.

#include <ompl/base/MotionValidator.h>
#include <ompl/base/ProblemDefinition.h>
#include <ompl/base/SpaceInformation.h>
#include <ompl/base/StateValidityChecker.h>
#include <ompl/base/spaces/RealVectorStateSpace.h>
#include <ompl/geometric/planners/prm/PRM.h>
#include <ompl/util/Console.h>
#include <ompl/util/RandomNumbers.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "polygon_checks.hpp"

namespace ob = ompl::base;
namespace og = ompl::geometric;
using namespace bench_world;

namespace {

/// Peak resident memory of this process image, in KiB. Not getrusage's ru_maxrss: Linux
/// carries that over from the parent through exec, and the parent is a larger Python process.
long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int check_segments(const World& world) {
    Point a{}, b{};
    while (std::cin >> a.x >> a.y >> b.x >> b.y) {
        std::cout << (segment_free(a, b, world) ? '1' : '0') << '\n';
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[2]) == "check") return check_segments(read_world(argv[1]));
    if (argc != 5) {
        std::cerr << "usage: prm_bench WORLD_FILE NODES K SEED | prm_bench WORLD_FILE check\n";
        return 2;
    }
    const World world = read_world(argv[1]);
    const unsigned long nodes = std::stoul(argv[2]);
    const unsigned int k = static_cast<unsigned int>(std::stoul(argv[3]));
    ompl::RNG::setSeed(static_cast<std::uint_fast32_t>(std::stoul(argv[4])));
    ompl::msg::setLogLevel(ompl::msg::LOG_WARN);

    auto space = std::make_shared<ob::RealVectorStateSpace>(2);
    ob::RealVectorBounds bounds(2);
    bounds.setLow(0, world.x_low);
    bounds.setHigh(0, world.x_high);
    bounds.setLow(1, world.y_low);
    bounds.setHigh(1, world.y_high);
    space->setBounds(bounds);
    auto si = std::make_shared<ob::SpaceInformation>(space);
    si->setStateValidityChecker(std::make_shared<PolygonValidityChecker>(si, world));
    si->setMotionValidator(std::make_shared<PolygonMotionValidator>(si, world));
    si->setup();

    auto planner = std::make_shared<og::PRM>(si);
    planner->setProblemDefinition(std::make_shared<ob::ProblemDefinition>(si));
    planner->setMaxNearestNeighbors(k);
    planner->setup();

    const long before = peak_kib();
    const auto start = std::chrono::steady_clock::now();
    planner->growRoadmap(ob::PlannerTerminationCondition(
        [&planner, nodes] { return planner->milestoneCount() >= nodes; }));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const long after = peak_kib();

    std::printf("{\"seconds\": %.9g, \"nodes\": %lu, \"edges\": %lu, \"peak_kib\": %ld}\n",
                elapsed.count(), planner->milestoneCount(),
                static_cast<unsigned long>(boost::num_edges(planner->getRoadmap())),
                after - before);
    return 0;
}
