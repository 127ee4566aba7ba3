#include "robots/point_robot.hpp"

#include <Eigen/Dense>

void PointRobot::valid_states(const double* states, const std::size_t n, std::uint8_t* out) const {
    for (std::size_t i = 0; i < n; ++i) {
        const Eigen::Vector2d point(states[i * kDimension], states[i * kDimension + 1]);
        out[i] = workspace_.point_free(point) ? 1 : 0;
    }
    count_checks(n);
}

void PointRobot::valid_motions(const double* starts, const double* ends, const std::size_t n,
                               std::uint8_t* out) const {
    for (std::size_t i = 0; i < n; ++i) {
        const Eigen::Vector2d a(starts[i * kDimension], starts[i * kDimension + 1]);
        const Eigen::Vector2d b(ends[i * kDimension], ends[i * kDimension + 1]);
        out[i] = workspace_.capsule_free(a, b, 0.0) ? 1 : 0;
    }
    count_checks(n);
}

bool PointRobot::separated(const double* a, const double* b) const {
    return workspace_.separated(Eigen::Vector2d(a[0], a[1]), Eigen::Vector2d(b[0], b[1]), 0.0);
}
