#pragma once

#include <Eigen/Dense>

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
