#include "space/polygon_space.hpp"

#include <random>
#include <stdexcept>

#include "geometry/predicates.hpp"
#include "kdtree/exceptions.hpp"

namespace {

// The engine lives from the first draw on a thread until the thread ends.
std::mt19937& thread_engine() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return engine;
}

}  // namespace

PolygonSpace::PolygonSpace(std::vector<Polygon> polygons, std::pair<double, double> x_bounds,
                           std::pair<double, double> y_bounds)
    : SearchSpace(2), polygons(std::move(polygons)), x_bounds(x_bounds), y_bounds(y_bounds) {}

Eigen::MatrixXd PolygonSpace::sample_free_space(int n) const {
    if (n < 0) throw std::invalid_argument("sample_free_space: n must not be negative");
    Eigen::MatrixXd samples(n, 2);
    for (int i = 0; i < n; ++i) {
        Eigen::Vector2d point;
        int draws = 0;
        do {
            point.x() = random_uniform(x_bounds.first, x_bounds.second);
            point.y() = random_uniform(y_bounds.first, y_bounds.second);
            ++draws;
        } while (draws < kMaxDrawsPerSample && inside_any_polygon(point, polygons));
        samples.row(i) = point.transpose();
    }
    return samples;
}

bool PolygonSpace::valid_transition(const Eigen::VectorXd& from, const Eigen::VectorXd& to) const {
    if (from.size() < 2 || to.size() < 2) {
        throw BadStateSizeException("valid_transition: states must have at least two coordinates");
    }
    const Segment segment{from.head<2>(), to.head<2>()};
    for (const Polygon& polygon : polygons) {
        if (segment_intersects_polygon(segment, polygon) > kNoContact) return false;
    }
    return true;
}

double PolygonSpace::transition_cost(const Eigen::VectorXd& from, const Eigen::VectorXd& to) const {
    if (from.size() != to.size()) {
        throw BadStateSizeException("transition_cost: states must have the same length");
    }
    return (to - from).squaredNorm();
}

double random_uniform(double low, double high) {
    const double canonical = std::generate_canonical<double, 53>(thread_engine());
    return canonical * (high - low) + low;
}

bool inside_any_polygon(const Eigen::Vector2d& point, const std::vector<Polygon>& polygons) {
    for (const Polygon& polygon : polygons) {
        if (inside_polygon(point, polygon)) return true;
    }
    return false;
}
