#pragma once

#include <Eigen/Dense>
#include <vector>

#include "geometry/polygon.hpp"
#include "space/obstacle_grid.hpp"
#include "workspace/workspace.hpp"

// A workspace of polygons: solid (counter-clockwise) polygons are obstacles, hollow (clockwise)
// ones bound the free region from outside, as in a world's polygon list. Every obstacle is
// closed, its boundary included.
//
// Edges are kept in a uniform grid (ObstacleGrid), so a capsule or a clearance query looks only
// at the edges near it, and whole polygons in a second grid for the questions edges cannot
// answer (whether a point lies inside one, whether one lies inside a body).
class PolygonWorkspace : public Workspace {
  public:
    // `low` and `high` are the corners of the sampling rectangle; nothing is validated.
    PolygonWorkspace(std::vector<Polygon> polygons, const Eigen::Vector2d& low,
                     const Eigen::Vector2d& high);

    Eigen::Vector2d low() const override { return low_; }
    Eigen::Vector2d high() const override { return high_; }

    // Agrees with segment_intersects_polygon on a point: free exactly when no polygon reports
    // contact or occupation. Not free for a non-finite point.
    bool point_free(const Eigen::Vector2d& point) const override;
    // With radius 0, the segment from `a` to `b` is free exactly when segment_intersects_polygon
    // reports no contact with any polygon (and neither end lies in an occupied region). With a
    // positive radius, the distance from the segment to every polygon's occupied region must
    // exceed `radius` strictly. Not free for non-finite input or a radius that is negative or
    // NaN.
    bool capsule_free(const Eigen::Vector2d& a, const Eigen::Vector2d& b,
                      double radius) const override;
    // Only solid polygons can lie inside a body whose edges are free: a hollow one occupies
    // everything outside a ring the body is wholly inside. Tests one vertex of each solid
    // polygon near the ring by its winding number around the ring.
    bool interior_free(const Eigen::Matrix<double, Eigen::Dynamic, 2>& ring) const override;
    // The distance to the nearest edge, lowered by a rounding allowance, or `cap`.
    double clearance(const Eigen::Vector2d& point, double cap) const override;

    const std::vector<Polygon>& polygons() const { return polygons_; }

  private:
    struct Edge {
        Eigen::Vector2d a;
        Eigen::Vector2d b;
    };

    // Whether `point` lies in the occupied region of a polygon, by inside_polygon, asking only
    // the polygons near it. Boundary points are classified by inside_polygon's half-open rule;
    // callers look at edges first.
    bool occupied(const Eigen::Vector2d& point) const;

    std::vector<Polygon> polygons_;
    Eigen::Vector2d low_;
    Eigen::Vector2d high_;
    std::vector<Edge> edges_;               // every polygon's edges, polygon after polygon
    std::vector<ObstacleGrid::Box> boxes_;  // boxes_[i] bounds polygons_[i]
    ObstacleGrid edge_grid_;                // edges by place
    ObstacleGrid polygon_grid_;             // solid polygons by place; hollow ones always asked
};
