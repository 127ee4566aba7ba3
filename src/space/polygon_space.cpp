#include "space/polygon_space.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include "geometry/predicates.hpp"
#include "kdtree/exceptions.hpp"

namespace {

// How far apart a segment and a solid polygon's box must lie before the polygon is skipped.
// The contact tests take pieces shorter than about 1.5e-8 for points and compare cross
// products with an absolute tolerance of 2^-52, so they can count as touching things up to
// about 1.5e-8 apart; beyond that, only rounding, which grows with the coordinates, can make
// them see contact.
constexpr double kAbsoluteClearance = 1e-7;
constexpr double kRelativeClearance = 1e-9;

// How far beyond the sampling bounds and the obstacles the grid still answers.
constexpr double kGridMagnitudeHeadroom = 4.0;
// Edges rising less than this (but not level) could make the point test's products underflow.
constexpr double kSmallestSafeRise = 1e-150;

bool no_vanishing_rise(const Polygon& polygon) {
    const VertexMatrix& vertices = polygon.vertices();
    const Eigen::Index n = vertices.rows();
    for (Eigen::Index i = 0; i < n; ++i) {
        const double rise = std::abs(vertices((i + 1) % n, 1) - vertices(i, 1));
        if (rise != 0.0 && !(rise >= kSmallestSafeRise)) return false;
    }
    return true;
}

// The engine lives from the first draw on a thread until the thread ends.
std::mt19937& thread_engine() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return engine;
}

}  // namespace

PolygonSpace::PolygonSpace(std::vector<Polygon> polygons, std::pair<double, double> x_bounds,
                           std::pair<double, double> y_bounds)
    : SearchSpace(2), polygons(std::move(polygons)), x_bounds(x_bounds), y_bounds(y_bounds) {
    boxes.reserve(this->polygons.size());
    for (const Polygon& polygon : this->polygons) {
        const VertexMatrix& vertices = polygon.vertices();
        boxes.emplace_back(vertices.colwise().minCoeff().transpose(),
                           vertices.colwise().maxCoeff().transpose());
    }

    // The grid may leave out a polygon only where the exact tests are sure to find no contact:
    // beyond the clearance of clearly_apart for segments, and, for points, beyond a margin that
    // outweighs the rounding of the point test's cross products, which holds for coordinates up
    // to grid_magnitude and edges whose vertical extent is zero or not vanishingly small.
    grid_magnitude = std::max({1.0, std::abs(x_bounds.first), std::abs(x_bounds.second),
                               std::abs(y_bounds.first), std::abs(y_bounds.second)});
    for (const Box& box : boxes) {
        if (std::isfinite(box.magnitude)) grid_magnitude = std::max(grid_magnitude, box.magnitude);
    }
    grid_magnitude *= kGridMagnitudeHeadroom;
    const double margin = 2.0 * (kAbsoluteClearance + kRelativeClearance * grid_magnitude);
    std::vector<ObstacleGrid::Box> grid_boxes;
    std::vector<bool> gridded;
    for (std::size_t i = 0; i < this->polygons.size(); ++i) {
        grid_boxes.push_back({boxes[i].low, boxes[i].high});
        gridded.push_back(this->polygons[i].is_solid() && boxes[i].magnitude <= grid_magnitude &&
                          no_vanishing_rise(this->polygons[i]));
    }
    grid = ObstacleGrid(grid_boxes, gridded, margin);
}

PolygonSpace::Box::Box(const Eigen::Vector2d& low, const Eigen::Vector2d& high)
    : low(low),
      high(high),
      magnitude(std::max({1.0, low.cwiseAbs().maxCoeff(), high.cwiseAbs().maxCoeff()})) {}

bool PolygonSpace::clearly_apart(const Box& span, const Box& box) {
    const double clearance =
        kAbsoluteClearance + kRelativeClearance * std::max(span.magnitude, box.magnitude);
    return span.high.x() + clearance < box.low.x() || box.high.x() + clearance < span.low.x() ||
           span.high.y() + clearance < box.low.y() || box.high.y() + clearance < span.low.y();
}

Eigen::MatrixXd PolygonSpace::sample_free_space(int n) const {
    return sample_with(thread_engine(), n);
}

Eigen::MatrixXd PolygonSpace::sample_free_space(int n, const Checkpoint& checkpoint) const {
    return sample_with(thread_engine(), n, checkpoint);
}

Eigen::MatrixXd PolygonSpace::sample_with(std::mt19937& engine, int n,
                                          const Checkpoint& checkpoint) const {
    return box_sampling::sample(engine, n, {x_bounds.first, y_bounds.first},
                                {x_bounds.second, y_bounds.second}, checkpoint,
                                [this](const Eigen::Vector2d& point) { return occupied(point); });
}

bool PolygonSpace::valid_transition(const Eigen::VectorXd& from, const Eigen::VectorXd& to) const {
    if (from.size() < 2 || to.size() < 2) {
        throw BadStateSizeException("valid_transition: states must have at least two coordinates");
    }
    const Segment segment{from.head<2>(), to.head<2>()};
    // Non-finite ends are left to the exact test alone.
    const bool finite = segment.first.allFinite() && segment.second.allFinite();
    const Box span(segment.first.cwiseMin(segment.second), segment.first.cwiseMax(segment.second));
    if (finite && span.magnitude <= grid_magnitude) {
        return !grid.any_along(segment.first, segment.second, 0.0, [&](int i) {
            const std::size_t at = static_cast<std::size_t>(i);
            if (polygons[at].is_solid() && clearly_apart(span, boxes[at])) return false;
            return segment_intersects_polygon(segment, polygons[at]) > kNoContact;
        });
    }
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        // A solid polygon far from the segment can neither be crossed nor hold both of its
        // ends; a hollow one occupies everything outside its box, so it is always tested.
        if (finite && polygons[i].is_solid() && clearly_apart(span, boxes[i])) continue;
        if (segment_intersects_polygon(segment, polygons[i]) > kNoContact) return false;
    }
    return true;
}

double PolygonSpace::transition_cost(const Eigen::VectorXd& from, const Eigen::VectorXd& to) const {
    if (from.size() != to.size()) {
        throw BadStateSizeException("transition_cost: states must have the same length");
    }
    return (to - from).squaredNorm();
}

bool PolygonSpace::occupied(const Eigen::Vector2d& point) const {
    if (!point.allFinite() || point.cwiseAbs().maxCoeff() > grid_magnitude) {
        return inside_any_polygon(point, polygons);
    }
    return grid.any(point, point, [&](int i) {
        return inside_polygon(point, polygons[static_cast<std::size_t>(i)]);
    });
}

double random_uniform(double low, double high) {
    return random_uniform(thread_engine(), low, high);
}

bool inside_any_polygon(const Eigen::Vector2d& point, const std::vector<Polygon>& polygons) {
    for (const Polygon& polygon : polygons) {
        if (inside_polygon(point, polygon)) return true;
    }
    return false;
}
