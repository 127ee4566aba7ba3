/*
 * Turns batches of disc states and motions into capsule questions to the workspace, writing 1 or 0
 * per item. Coordinates are read in pairs from flat arrays, and each batch reports its size to
 * count_checks once, after its last answer. The radius is validated at construction, so the
 * queries use it unchecked.
 */
#include "robots/disc.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

Disc::Disc(const Workspace& workspace, const double radius)
    : workspace_(workspace), radius_(radius) {
    if (!(std::isfinite(radius) && radius >= 0.0)) {
        throw std::invalid_argument("Disc: radius must be finite and not negative, not " +
                                    std::to_string(radius));
    }
}

void Disc::valid_states(const double* states, const std::size_t n, std::uint8_t* out) const {
    for (std::size_t i = 0; i < n; ++i) {
        const Eigen::Vector2d centre(states[i * kDimension], states[i * kDimension + 1]);
        // A capsule whose ends coincide is a disc, so states and motions share one test.
        out[i] = workspace_.capsule_free(centre, centre, radius_) ? 1 : 0;
    }
    count_checks(n);
}

void Disc::valid_motions(const double* starts, const double* ends, const std::size_t n,
                         std::uint8_t* out) const {
    for (std::size_t i = 0; i < n; ++i) {
        const Eigen::Vector2d a(starts[i * kDimension], starts[i * kDimension + 1]);
        const Eigen::Vector2d b(ends[i * kDimension], ends[i * kDimension + 1]);
        out[i] = workspace_.capsule_free(a, b, radius_) ? 1 : 0;
    }
    count_checks(n);
}

bool Disc::separated(const double* a, const double* b) const {
    return workspace_.separated(Eigen::Vector2d(a[0], a[1]), Eigen::Vector2d(b[0], b[1]), radius_);
}
