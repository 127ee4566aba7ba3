#include "space/point_validity.hpp"

#include <Eigen/Dense>

namespace {

constexpr std::size_t kPlanar = 2;

}  // namespace

void PolygonPointValidity::valid_states(const double* states, std::size_t n,
                                        std::uint8_t* out) const {
    Eigen::VectorXd point(kPlanar);
    for (std::size_t i = 0; i < n; ++i) {
        point << states[i * kPlanar], states[i * kPlanar + 1];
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
        from << starts[i * kPlanar], starts[i * kPlanar + 1];
        to << ends[i * kPlanar], ends[i * kPlanar + 1];
        out[i] = polygons_.valid_transition(from, to) ? 1 : 0;
    }
    count_checks(n);
}
