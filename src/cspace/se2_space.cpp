/*
 * Handles planar poses stored as x, y and a heading in radians, where the heading always wraps.
 * The metric is the straight-line distance between four-number embeddings, so distance() calls
 * embed() and any change to the embedding changes the metric with it. The weight sets how much
 * heading counts against position.
 */
#include "cspace/se2_space.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "cspace/angle.hpp"

namespace {

// Evaluated for the base class before weight_ is set. The negated tests also refuse NaN, and a
// zero weight is accepted, which makes distance() ignore heading.
std::vector<CoordinateBounds> se2_bounds(const Eigen::Vector2d& low, const Eigen::Vector2d& high,
                                         double weight) {
    for (int axis = 0; axis < 2; ++axis) {
        if (!(std::isfinite(low[axis]) && std::isfinite(high[axis]) && low[axis] < high[axis])) {
            throw std::invalid_argument("SE2Space: bounds must be finite with low < high on axis " +
                                        std::to_string(axis));
        }
    }
    if (!(std::isfinite(weight) && weight >= 0.0)) {
        throw std::invalid_argument("SE2Space: weight must be finite and not negative, not " +
                                    std::to_string(weight));
    }
    return {{low.x(), high.x(), false}, {low.y(), high.y(), false}, {-kPi, kPi, true}};
}

}  // namespace

SE2Space::SE2Space(const Eigen::Vector2d& low, const Eigen::Vector2d& high, const double weight)
    : StateSpace(se2_bounds(low, high, weight)), weight_(weight) {}

// At the same position with weight 0.5, headings 0 and pi are 1 apart, the circle's diameter and
// the most heading can add.
double SE2Space::distance(const double* a, const double* b) const {
    double ea[kEmbeddingDimension];
    double eb[kEmbeddingDimension];
    embed(a, ea);
    embed(b, eb);
    double sum = 0.0;
    for (int i = 0; i < kEmbeddingDimension; ++i) sum += (ea[i] - eb[i]) * (ea[i] - eb[i]);
    return std::sqrt(sum);
}

// Position and heading advance independently with the same t, which is not clamped. The weight has
// no effect on the path.
void SE2Space::interpolate(const double* a, const double* b, const double t, double* out) const {
    out[0] = (1.0 - t) * a[0] + t * b[0];
    out[1] = (1.0 - t) * a[1] + t * b[1];
    // The end itself at t = 1, not the start turned by a rounded difference.
    out[2] = wrap_angle(t == 1.0 ? b[2] : a[2] + t * angle_difference(a[2], b[2]));
}

void SE2Space::embed(const double* state, double* out) const {
    out[0] = state[0];
    out[1] = state[1];
    out[2] = weight_ * std::cos(state[2]);
    out[3] = weight_ * std::sin(state[2]);
}
