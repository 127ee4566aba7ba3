#include "geometry/polygon.hpp"

#include <utility>

#include "geometry/tolerance.hpp"

Polygon::Polygon(VertexMatrix points) : n_points(static_cast<int>(points.rows())) {
    if (n_points < 3) {
        throw kTooFewVertices;
    }
    orientation = compute_orientation(points);
    if (orientation == 0) {
        throw kUndefinedOrientation;
    }
    this->points = std::move(points);
}

Eigen::Vector2d Polygon::vertex(const int i) const {
    // Widened so that i near the int limits cannot overflow on the way.
    const long long n = n_points;
    const long long row = ((i % n) + n) % n;
    return points.row(static_cast<Eigen::Index>(row)).transpose();
}

int compute_orientation(const VertexMatrix& points) {
    const Eigen::Index n = points.rows();
    if (n == 0) {
        return 0;
    }

    // The pivot is an extreme vertex of the ring; for a simple ring the turn there has the
    // sign of the whole ring's orientation. Ties go to the later row.
    Eigen::Index pivot = 0;
    for (Eigen::Index i = 1; i < n; ++i) {
        const double y = points(i, 1);
        const double best_y = points(pivot, 1);
        if (y < best_y || (y == best_y && points(i, 0) >= points(pivot, 0))) {
            pivot = i;
        }
    }

    const Eigen::Index before = pivot == 0 ? n - 1 : pivot - 1;
    const Eigen::Index after = pivot == n - 1 ? 0 : pivot + 1;
    const double ax = points(before, 0);
    const double ay = points(before, 1);
    const double bx = points(after, 0);
    const double by = points(after, 1);
    const double px = points(pivot, 0);
    const double py = points(pivot, 1);

    const double cross = (px - ax) * (by - ay) - (bx - ax) * (py - ay);
    if (cross < -kGeometryEpsilon) {
        return -1;
    }
    if (cross > kGeometryEpsilon) {
        return 1;
    }
    return 0;
}
