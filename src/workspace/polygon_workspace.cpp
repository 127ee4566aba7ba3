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
    const double reach = radius + slack(magnitude_of(a, b));
    const Segment segment{a, b};
    const double radius2 = radius * radius;
    // Most edges the grid offers lie wholly beyond the capsule's box, or wholly on one side of
    // its axis farther than its reach; either settles them with a few products before the
    // exact tests. Farther than reach is farther than any contact the exact tests can see.
    const Eigen::Vector2d box_low = a.cwiseMin(b).array() - reach;
    const Eigen::Vector2d box_high = a.cwiseMax(b).array() + reach;
    const Eigen::Vector2d axis = b - a;
    const double axis_length = axis.norm();
    const double side_reach = reach * axis_length;
    const auto beyond = [&](const Edge& edge) {
        if (std::max(edge.a.x(), edge.b.x()) < box_low.x() ||
            std::min(edge.a.x(), edge.b.x()) > box_high.x() ||
            std::max(edge.a.y(), edge.b.y()) < box_low.y() ||
            std::min(edge.a.y(), edge.b.y()) > box_high.y()) {
            return true;
        }
        const double side_a = axis.x() * (edge.a.y() - a.y()) - axis.y() * (edge.a.x() - a.x());
        const double side_b = axis.x() * (edge.b.y() - a.y()) - axis.y() * (edge.b.x() - a.x());
        return (side_a > side_reach && side_b > side_reach) ||
               (side_a < -side_reach && side_b < -side_reach);
    };
    const bool near_edge = edge_grid_.any_along(a, b, reach, [&](int i) {
        const Edge& edge = edges_[static_cast<std::size_t>(i)];
        if (beyond(edge)) return false;
        if (segments_intersect(segment, Segment{edge.a, edge.b}) > kNoContact) return true;
        return radius > 0.0 && apart_segments_distance2(a, b, edge.a, edge.b) <= radius2;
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
    edge_grid_.any(from, to, [&](int i) {
        const Edge& edge = edges_[static_cast<std::size_t>(i)];
        nearest2 = std::min(nearest2, point_segment_distance2(point, edge.a, edge.b));
        return false;
    });
    const double nearest = std::sqrt(nearest2);
    if (nearest >= cap) return cap;
    const double allowance = kClearanceRounding * (nearest + magnitude_of(point, point));
    return std::max(0.0, nearest - allowance);
}

bool PolygonWorkspace::occupied(const Eigen::Vector2d& point) const {
    return polygon_grid_.any(point, point, [&](int i) {
        return inside_polygon(point, polygons_[static_cast<std::size_t>(i)]);
    });
}
