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

namespace ob = ompl::base;
namespace og = ompl::geometric;

namespace {

/// Absolute tolerance on cross products and squared lengths, as in tessaroid's predicates.
constexpr double kEpsilon = 2.220446049250313e-16;

struct Point {
    double x;
    double y;
};

Point operator-(const Point a, const Point b) { return {a.x - b.x, a.y - b.y}; }

double cross(const Point a, const Point b) { return a.x * b.y - a.y * b.x; }

/// A solid obstacle: its vertices counter-clockwise, and the box around them so that most
/// segments are dismissed without looking at the edges.
struct Obstacle {
    std::vector<Point> ring;
    double min_x, max_x, min_y, max_y;
};

struct World {
    double x_low, x_high, y_low, y_high;
    std::vector<Obstacle> obstacles;
};

World read_world(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("read_world: cannot open " + path);
    World world{};
    std::string word;
    in >> word >> world.x_low >> world.x_high >> world.y_low >> world.y_high;
    if (!in || word != "bounds") throw std::runtime_error("read_world: no bounds line in " + path);
    std::size_t n = 0;
    while (in >> word >> n) {
        if (word != "polygon" || n < 3) throw std::runtime_error("read_world: bad polygon header");
        Obstacle obstacle{{}, INFINITY, -INFINITY, INFINITY, -INFINITY};
        for (std::size_t i = 0; i < n; ++i) {
            Point p{};
            if (!(in >> p.x >> p.y)) throw std::runtime_error("read_world: truncated polygon");
            obstacle.ring.push_back(p);
            obstacle.min_x = std::min(obstacle.min_x, p.x);
            obstacle.max_x = std::max(obstacle.max_x, p.x);
            obstacle.min_y = std::min(obstacle.min_y, p.y);
            obstacle.max_y = std::max(obstacle.max_y, p.y);
        }
        world.obstacles.push_back(std::move(obstacle));
    }
    return world;
}

/// Winding number with half-open crossing rules: a point on an upward edge is outside it, a
/// point on a downward edge inside.
bool inside(const Point p, const Obstacle& obstacle) {
    const std::vector<Point>& ring = obstacle.ring;
    int winding = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Point a = ring[i];
        const Point b = ring[(i + 1) % ring.size()];
        const double t = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
        if (a.y <= p.y) {
            if (b.y > p.y && t > 0) ++winding;
        } else if (b.y <= p.y && t <= 0) {
            --winding;
        }
    }
    return winding != 0;
}

/// Whether p, known to be collinear with segment (a, b), lies within its extent.
bool within(const Point p, const Point a, const Point b) {
    if (std::fabs(a.x - b.x) > kEpsilon)
        return (a.x <= p.x && p.x <= b.x) || (b.x <= p.x && p.x <= a.x);
    return (a.y <= p.y && p.y <= b.y) || (b.y <= p.y && p.y <= a.y);
}

/// Whether segment (p1, p2) meets edge (q1, q2): crossing, touching, or running along it.
bool segments_meet(const Point p1, const Point p2, const Point q1, const Point q2) {
    const Point r = p2 - p1;
    const Point s = q2 - q1;
    const Point w = p1 - q1;
    const double d = cross(r, s);
    if (std::fabs(d) < kEpsilon) {
        if (std::fabs(cross(r, w)) > kEpsilon || std::fabs(cross(s, w)) > kEpsilon) return false;
        const double du = r.x * r.x + r.y * r.y;
        const double dv = s.x * s.x + s.y * s.y;
        if (du < kEpsilon && dv < kEpsilon) return w.x * w.x + w.y * w.y < kEpsilon;
        if (du < kEpsilon) return within(p1, q1, q2);
        if (dv < kEpsilon) return within(q1, p1, p2);
        return within(p1, q1, q2) || within(p2, q1, q2);
    }
    const double t = cross(r, w) / d;
    if (t < 0 || t > 1) return false;
    const double u = cross(s, w) / d;
    return u >= 0 && u <= 1;
}

bool segment_blocked(const Point a, const Point b, const Obstacle& obstacle) {
    if (std::max(a.x, b.x) < obstacle.min_x || std::min(a.x, b.x) > obstacle.max_x ||
        std::max(a.y, b.y) < obstacle.min_y || std::min(a.y, b.y) > obstacle.max_y)
        return false;
    const std::vector<Point>& ring = obstacle.ring;
    for (std::size_t i = 0; i < ring.size(); ++i)
        if (segments_meet(a, b, ring[i], ring[(i + 1) % ring.size()])) return true;
    return inside(a, obstacle) && inside(b, obstacle);
}

bool segment_free(const Point a, const Point b, const World& world) {
    return std::none_of(world.obstacles.begin(), world.obstacles.end(),
                        [a, b](const Obstacle& o) { return segment_blocked(a, b, o); });
}

Point as_point(const ob::State* state) {
    const auto* v = state->as<ob::RealVectorStateSpace::StateType>();
    return {v->values[0], v->values[1]};
}

class PolygonValidityChecker : public ob::StateValidityChecker {
  public:
    PolygonValidityChecker(const ob::SpaceInformationPtr& si, const World& world)
        : ob::StateValidityChecker(si), world_(world) {}

    bool isValid(const ob::State* state) const override {
        const Point p = as_point(state);
        return std::none_of(world_.obstacles.begin(), world_.obstacles.end(),
                            [p](const Obstacle& o) { return inside(p, o); });
    }

  private:
    const World& world_;
};

class PolygonMotionValidator : public ob::MotionValidator {
  public:
    PolygonMotionValidator(const ob::SpaceInformationPtr& si, const World& world)
        : ob::MotionValidator(si), world_(world) {}

    bool checkMotion(const ob::State* s1, const ob::State* s2) const override {
        const bool valid = segment_free(as_point(s1), as_point(s2), world_);
        (valid ? valid_ : invalid_)++;
        return valid;
    }

    // PRM never asks where a motion first turns invalid; a planner that does gets the start.
    bool checkMotion(const ob::State* s1, const ob::State* s2,
                     std::pair<ob::State*, double>& last_valid) const override {
        if (checkMotion(s1, s2)) return true;
        if (last_valid.first != nullptr) si_->copyState(last_valid.first, s1);
        last_valid.second = 0.0;
        return false;
    }

  private:
    const World& world_;
};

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
