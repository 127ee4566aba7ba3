#pragma once

// The polygon world and its native checks, shared by the OMPL benches: the same semantics as
// tessaroid's polygon checks (obstacles closed: a motion touching an edge is invalid).

#include <ompl/base/MotionValidator.h>
#include <ompl/base/SpaceInformation.h>
#include <ompl/base/StateValidityChecker.h>
#include <ompl/base/spaces/RealVectorStateSpace.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ob = ompl::base;
namespace og = ompl::geometric;

namespace bench_world {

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

/// Worlds of many obstacles (mazes) get a bucket grid, so that a check looks only at the
/// obstacles whose boxes share a cell with its own box, as tessaroid's checks do.
struct World {
    double x_low, x_high, y_low, y_high;
    std::vector<Obstacle> obstacles;
    int columns = 0;  // 0: no grid, every check looks at every obstacle
    double cell_w = 1.0, cell_h = 1.0;
    std::vector<std::vector<int>> cells;
    mutable std::vector<unsigned> stamp;
    mutable unsigned visit = 0;

    int column(double x) const {
        return std::clamp(static_cast<int>((x - x_low) / cell_w), 0, columns - 1);
    }
    int row(double y) const {
        return std::clamp(static_cast<int>((y - y_low) / cell_h), 0, columns - 1);
    }
    void build_grid() {
        if (obstacles.size() < 64) return;
        columns = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(obstacles.size()))));
        cell_w = (x_high - x_low) / columns;
        cell_h = (y_high - y_low) / columns;
        cells.assign(static_cast<std::size_t>(columns) * columns, {});
        stamp.assign(obstacles.size(), 0);
        for (std::size_t i = 0; i < obstacles.size(); ++i) {
            const Obstacle& o = obstacles[i];
            for (int r = row(o.min_y); r <= row(o.max_y); ++r)
                for (int c = column(o.min_x); c <= column(o.max_x); ++c)
                    cells[static_cast<std::size_t>(r) * columns + c].push_back(static_cast<int>(i));
        }
    }
    /// Whether `hit` holds for any obstacle whose box may meet the box of a and b.
    template <typename Hit>
    bool any_near(const Point a, const Point b, Hit hit) const {
        if (columns == 0) return std::any_of(obstacles.begin(), obstacles.end(), hit);
        ++visit;
        for (int r = row(std::min(a.y, b.y)); r <= row(std::max(a.y, b.y)); ++r)
            for (int c = column(std::min(a.x, b.x)); c <= column(std::max(a.x, b.x)); ++c)
                for (const int i : cells[static_cast<std::size_t>(r) * columns + c]) {
                    if (stamp[static_cast<std::size_t>(i)] == visit) continue;
                    stamp[static_cast<std::size_t>(i)] = visit;
                    if (hit(obstacles[static_cast<std::size_t>(i)])) return true;
                }
        return false;
    }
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
    world.build_grid();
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
    return !world.any_near(a, b, [a, b](const Obstacle& o) { return segment_blocked(a, b, o); });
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
        return !world_.any_near(p, p, [p](const Obstacle& o) { return inside(p, o); });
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

}  // namespace bench_world
