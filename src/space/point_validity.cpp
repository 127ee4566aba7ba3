#include "space/point_validity.hpp"

#include <Eigen/Dense>

namespace {

constexpr std::size_t kPlanar = 2;

}  // namespace

void PolygonPointValidity::valid_states(const double* states, std::size_t n,
                                        std::uint8_t* out) const {
    Eigen::VectorXd point(kPlanar);
    for (std::size_t i = 0; i < n; ++i) {
        point[0] = states[i * kPlanar];
        point[1] = states[i * kPlanar + 1];
        // A degenerate segment touches an obstacle exactly when the point lies in it or on it.
        out[i] = polygons_.valid_transition(point, point) ? 1 : 0;
    }
    count_checks(n);
}

void PolygonPointValidity::valid_motions(const double* starts, const double* ends, std::size_t n,
                                         std::uint8_t* out) const {
    Eigen::VectorXd from(kPlanar);
    Eigen::VectorXd to(kPlanar);
    for (std::size_t i = 0; i < n; ++i) {
        // Element by element: the comma initialiser checks its count on every call.
        from[0] = starts[i * kPlanar];
        from[1] = starts[i * kPlanar + 1];
        to[0] = ends[i * kPlanar];
        to[1] = ends[i * kPlanar + 1];
        out[i] = polygons_.valid_transition(from, to) ? 1 : 0;
    }
    count_checks(n);
}
