#pragma once

#include <Eigen/Dense>
#include <cstddef>

// The map a robot moves in, whatever its kind: a polygon world or an occupancy grid. Robots
// (their ValidityCheckers) ask only these questions, so a new map kind is one new class here
// and every robot works on it.
//
// "Free" is one rule for every map kind: obstacles are closed. A point on an obstacle's boundary
// (a face, a corner, the edge of a blocked cell) is not free, and a body or a motion that touches
// an obstacle anywhere is in collision. A contact is a collision for a real robot, and the rule
// keeps every answer on the safe side of rounding.
class Workspace {
  public:
    virtual ~Workspace() = default;

    // The rectangle configurations are sampled from: (x_low, y_low) and (x_high, y_high).
    virtual Eigen::Vector2d low() const = 0;
    virtual Eigen::Vector2d high() const = 0;

    // Whether `point` lies outside every obstacle, boundaries included.
    virtual bool point_free(const Eigen::Vector2d& point) const = 0;
    // Whether every point within `radius` (>= 0) of the segment from `a` to `b` is free: a
    // capsule; a segment when radius is 0 and a disc when a equals b. Exact.
    virtual bool capsule_free(const Eigen::Vector2d& a, const Eigen::Vector2d& b,
                              double radius) const = 0;
    // Whether no obstacle lies inside the simple polygon `ring` (vertices one per row, either
    // orientation), given that its edges are already known to be free. Decides the one case
    // edge checks miss: an obstacle wholly inside a body.
    virtual bool interior_free(const Eigen::Matrix<double, Eigen::Dynamic, 2>& ring) const = 0;
    // A lower bound on the distance from `point` to the nearest obstacle, or `cap` if that is
    // larger; 0 when the point is not free. Users ask it of a map; a check may use it to take
    // longer steps where there is room.
    virtual double clearance(const Eigen::Vector2d& point, double cap) const = 0;
    // How many of the n segments from row m of `starts` to row m of `ends` (rows of `width`
    // doubles, x and y first) are free, in order, before the first that is not, as
    // capsule_free(a, b, 0) answers each: n when all are. A point's motions come in batches,
    // and a map kind may answer a batch without a call through this table for each.
    virtual std::size_t segments_free_prefix(const double* starts, const double* ends,
                                             std::size_t n, std::size_t width) const;
    // Whether the map proves that no continuous path joins `a` and `b` along which a disc of
    // `radius` (0: a point) stays free: a cheap certificate that a query has no answer, so that
    // a planner stops at once instead of spending its whole budget. True only when certain;
    // false when the map cannot tell, which is always allowed (the default).
    virtual bool separated(const Eigen::Vector2d& a, const Eigen::Vector2d& b,
                           double radius) const {
        static_cast<void>(a);
        static_cast<void>(b);
        static_cast<void>(radius);
        return false;
    }
};

inline std::size_t Workspace::segments_free_prefix(const double* starts, const double* ends,
                                                   const std::size_t n,
                                                   const std::size_t width) const {
    for (std::size_t m = 0; m < n; ++m) {
        const double* a = starts + m * width;
        const double* b = ends + m * width;
        if (!capsule_free(Eigen::Vector2d(a[0], a[1]), Eigen::Vector2d(b[0], b[1]), 0.0)) return m;
    }
    return n;
}
