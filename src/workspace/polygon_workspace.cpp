#include "workspace/polygon_workspace.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "geometry/predicates.hpp"

namespace {

// How far beyond a query's own box edges are still looked at. The contact tests compare cross
// products with an absolute tolerance of 2^-52 and can count as touching things up to about
// 1.5e-8 apart; beyond that, only rounding, which grows with the coordinates, can make them see
// contact. The same allowance PolygonSpace leaves before skipping a polygon.
constexpr double kAbsoluteSlack = 1e-7;
constexpr double kRelativeSlack = 1e-9;
// Relative rounding allowance taken off computed distances so clearance stays a lower bound:
// far above the few units in the last place a distance computation can be off by.
constexpr double kClearanceRounding = 1e-12;
// Bound on the rounding of a side product axis x (p - a), relative to |axis|_1 times the
// largest coordinate of p - a: a few units in the last place, with room to spare.
constexpr double kSideRounding = 8.0 * std::numeric_limits<double>::epsilon();
// Bound on the rounding of a distance between segments, relative to the largest coordinate of
// their ends.
constexpr double kDistanceRounding = 16.0 * std::numeric_limits<double>::epsilon();
// Edges and polygons up to which a query tests each one's box rather than walking a grid of
// cells: a robot's world of a few polygons is asked for thousands of capsules per plan, and
// for so few obstacles the walk costs more than all the box tests.
constexpr std::size_t kScanAtMost = 32;

double magnitude_of(const Eigen::Vector2d& a, const Eigen::Vector2d& b) {
    return std::max({1.0, a.cwiseAbs().maxCoeff(), b.cwiseAbs().maxCoeff()});
}

double slack(double magnitude) { return kAbsoluteSlack + kRelativeSlack * magnitude; }

double point_segment_distance2(const Eigen::Vector2d& p, const Eigen::Vector2d& a,
                               const Eigen::Vector2d& b) {
    const Eigen::Vector2d ab = b - a;
    const double length2 = ab.squaredNorm();
    if (!(length2 > 0.0)) return (p - a).squaredNorm();
    const double t = std::clamp((p - a).dot(ab) / length2, 0.0, 1.0);
    return (a + t * ab - p).squaredNorm();
}

// Squared distance between two segments that do not cross: the nearest pair always has an end
// point of one of them.
double apart_segments_distance2(const Eigen::Vector2d& a, const Eigen::Vector2d& b,
                                const Eigen::Vector2d& c, const Eigen::Vector2d& d) {
    return std::min({point_segment_distance2(a, c, d), point_segment_distance2(b, c, d),
                     point_segment_distance2(c, a, b), point_segment_distance2(d, a, b)});
}

// Non-zero winding number of `point` around the closed ring, either orientation.
bool inside_ring(const Eigen::Vector2d& point,
                 const Eigen::Matrix<double, Eigen::Dynamic, 2>& ring) {
    const Eigen::Index n = ring.rows();
    int winding = 0;
    for (Eigen::Index i = 0; i < n; ++i) {
        const Eigen::Index next = i + 1 == n ? 0 : i + 1;
        const double ax = ring(i, 0);
        const double ay = ring(i, 1);
        const double bx = ring(next, 0);
        const double by = ring(next, 1);
        const double left = (bx - ax) * (point.y() - ay) - (point.x() - ax) * (by - ay);
        if (ay <= point.y()) {
            if (by > point.y() && left > 0) ++winding;
        } else if (by <= point.y() && left < 0) {
            --winding;
        }
    }
    return winding != 0;
}

}  // namespace

PolygonWorkspace::PolygonWorkspace(std::vector<Polygon> polygons, const Eigen::Vector2d& low,
                                   const Eigen::Vector2d& high)
    : polygons_(std::move(polygons)), low_(low), high_(high) {
    std::vector<ObstacleGrid::Box> edge_boxes;
    std::vector<bool> polygon_gridded;
    for (const Polygon& polygon : polygons_) {
        const VertexMatrix& vertices = polygon.vertices();
        const Eigen::Index n = vertices.rows();
        for (Eigen::Index i = 0; i < n; ++i) {
            const Eigen::Vector2d a = vertices.row(i).transpose();
            const Eigen::Vector2d b = vertices.row(i + 1 == n ? 0 : i + 1).transpose();
            edges_.push_back({a, b});
            edge_boxes.push_back({a.cwiseMin(b), a.cwiseMax(b)});
        }
        boxes_.push_back(
            {vertices.colwise().minCoeff().transpose(), vertices.colwise().maxCoeff().transpose()});
        polygon_gridded.push_back(polygon.is_solid());
    }
    // Queries widen their own boxes by the contact slack, so the grids need no margin.
    edge_grid_ =
        ObstacleGrid(edge_boxes, std::vector<bool>(edge_boxes.size(), true), 0.0, kScanAtMost);
    polygon_grid_ = ObstacleGrid(boxes_, polygon_gridded, 0.0, kScanAtMost);
}

bool PolygonWorkspace::point_free(const Eigen::Vector2d& point) const {
    return capsule_free(point, point, 0.0);
}

bool PolygonWorkspace::capsule_free(const Eigen::Vector2d& a, const Eigen::Vector2d& b,
                                    const double radius) const {
    if (!a.allFinite() || !b.allFinite() || !(radius >= 0.0) || !std::isfinite(radius)) {
        return false;
    }
    const double capsule_magnitude = magnitude_of(a, b);
    const double reach = radius + slack(capsule_magnitude);
    const Segment segment{a, b};
    // Most edges the grid offers lie wholly beyond the capsule's box, or wholly on one side of
    // its axis farther than its reach; either settles them with a few products before the
    // exact tests. Farther than reach is farther than any contact the exact tests can see.
    const Eigen::Vector2d box_low = a.cwiseMin(b).array() - reach;
    const Eigen::Vector2d box_high = a.cwiseMax(b).array() + reach;
    const Eigen::Vector2d axis = b - a;
    const double side_reach = reach * axis.norm();
    const double axis_sum = std::abs(axis.x()) + std::abs(axis.y());
    const auto beyond = [&](const Edge& edge) {
        if (std::max(edge.a.x(), edge.b.x()) < box_low.x() ||
            std::min(edge.a.x(), edge.b.x()) > box_high.x() ||
            std::max(edge.a.y(), edge.b.y()) < box_low.y() ||
            std::min(edge.a.y(), edge.b.y()) > box_high.y()) {
            return true;
        }
        const Eigen::Vector2d to_a = edge.a - a;
        const Eigen::Vector2d to_b = edge.b - a;
        // The products' rounding grows with how far the edge's ends lie from `a`, which a long
        // edge may put far beyond the capsule's own coordinates.
        const double margin =
            side_reach + kSideRounding * axis_sum *
                             std::max(to_a.cwiseAbs().maxCoeff(), to_b.cwiseAbs().maxCoeff());
        const double side_a = axis.x() * to_a.y() - axis.y() * to_a.x();
        const double side_b = axis.x() * to_b.y() - axis.y() * to_b.x();
        return (side_a > margin && side_b > margin) || (side_a < -margin && side_b < -margin);
    };
    const bool near_edge = edge_grid_.any_along(a, b, reach, [&](int i) {
        const Edge& edge = edges_[static_cast<std::size_t>(i)];
        if (beyond(edge)) return false;
        if (segments_intersect(segment, Segment{edge.a, edge.b}) > kNoContact) return true;
        if (!(radius > 0.0)) return false;
        // The distance is rounded by a few units in the last place of the largest coordinate
        // involved, which a long edge's far ends may make far larger than the capsule's own:
        // a capsule that touches is counted as touching however long the edge.
        const double rounding =
            kDistanceRounding * std::max({capsule_magnitude, edge.a.cwiseAbs().maxCoeff(),
                                          edge.b.cwiseAbs().maxCoeff()});
        const double touching = radius + rounding;
        return apart_segments_distance2(a, b, edge.a, edge.b) <= touching * touching;
    });
    if (near_edge) return false;
    // No boundary meets the capsule, so it lies wholly inside or outside each occupied region;
    // both ends are asked so that a rounding disagreement can only err towards collision.
    return !occupied(a) && !occupied(b);
}

bool PolygonWorkspace::interior_free(const Eigen::Matrix<double, Eigen::Dynamic, 2>& ring) const {
    if (ring.rows() < 3) return true;
    if (!ring.allFinite()) return false;
    const Eigen::Vector2d from = ring.colwise().minCoeff().transpose();
    const Eigen::Vector2d to = ring.colwise().maxCoeff().transpose();
    return !polygon_grid_.any(from, to, [&](int i) {
        const Polygon& polygon = polygons_[static_cast<std::size_t>(i)];
        if (!polygon.is_solid()) return false;
        return inside_ring(polygon.vertices().row(0).transpose(), ring);
    });
}

double PolygonWorkspace::clearance(const Eigen::Vector2d& point, const double cap) const {
    if (!point_free(point)) return 0.0;
    if (!(cap > 0.0)) return 0.0;
    const Eigen::Vector2d from = (point.array() - cap).matrix();
    const Eigen::Vector2d to = (point.array() + cap).matrix();
    double nearest2 = std::numeric_limits<double>::infinity();
    // The largest coordinate of the edges asked: their far ends round the distances too.
    double magnitude = magnitude_of(point, point);
    edge_grid_.any(from, to, [&](int i) {
        const Edge& edge = edges_[static_cast<std::size_t>(i)];
        nearest2 = std::min(nearest2, point_segment_distance2(point, edge.a, edge.b));
        magnitude =
            std::max({magnitude, edge.a.cwiseAbs().maxCoeff(), edge.b.cwiseAbs().maxCoeff()});
        return false;
    });
    if (!(nearest2 < std::numeric_limits<double>::infinity())) return cap;  // no edge near
    const double nearest = std::sqrt(nearest2);
    const double lower = nearest - kClearanceRounding * (nearest + magnitude);
    if (lower >= cap) return cap;
    return std::max(0.0, lower);
}

bool PolygonWorkspace::occupied(const Eigen::Vector2d& point) const {
    return polygon_grid_.any(point, point, [&](int i) {
        return inside_polygon(point, polygons_[static_cast<std::size_t>(i)]);
    });
}
