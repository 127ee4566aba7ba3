/*
 * Models an arm's joint angles, treating each joint as either a bounded interval or a full circle.
 * The choice is made by whether the joint has limits, and the bounds, metric, interpolation and
 * embedding all branch on it in the same way. Construction validates limits and weights together,
 * after which both stay constant and are indexed by the same joint number.
 */
#include "cspace/joint_space.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "cspace/angle.hpp"

namespace {

// Reads the constructor's arguments by reference before they are moved into members, so a bad
// joint throws before the base class is constructed.
std::vector<CoordinateBounds> joint_bounds(const std::vector<JointSpace::Limits>& limits,
                                           const std::vector<double>& weights) {
    if (limits.empty()) throw std::invalid_argument("JointSpace: an arm needs at least one joint");
    if (limits.size() != weights.size()) {
        throw std::invalid_argument("JointSpace: " + std::to_string(limits.size()) +
                                    " joint limits but " + std::to_string(weights.size()) +
                                    " weights");
    }
    std::vector<CoordinateBounds> bounds;
    for (std::size_t i = 0; i < limits.size(); ++i) {
        // Written as a negated conjunction so that NaN is refused too. Zero passes, and such a
        // joint then adds nothing to distance().
        if (!(std::isfinite(weights[i]) && weights[i] >= 0.0)) {
            throw std::invalid_argument("JointSpace: weight " + std::to_string(i) +
                                        " must be finite and not negative, not " +
                                        std::to_string(weights[i]));
        }
        if (!limits[i]) {
            bounds.push_back({-kPi, kPi, true});
            continue;
        }
        const auto [low, high] = *limits[i];
        if (!(std::isfinite(low) && std::isfinite(high) && low < high)) {
            throw std::invalid_argument("JointSpace: limits of joint " + std::to_string(i) +
                                        " must be finite with low < high, not (" +
                                        std::to_string(low) + ", " + std::to_string(high) + ")");
        }
        bounds.push_back({low, high, false});
    }
    return bounds;
}

// A limited joint takes one slot and a wrapping one takes two, for its cosine and sine: one of
// each gives 3.
int embedding_size(const std::vector<JointSpace::Limits>& limits) {
    int size = 0;
    for (const JointSpace::Limits& limit : limits) size += limit ? 1 : 2;
    return size;
}

}  // namespace

// The order matters: the bounds are built before the arguments are moved from, and the embedding
// size is counted from the member limits_, since the parameter is empty-handed by then.
JointSpace::JointSpace(std::vector<Limits> limits, std::vector<double> weights)
    : StateSpace(joint_bounds(limits, weights)),
      limits_(std::move(limits)),
      weights_(std::move(weights)),
      embedding_dimension_(embedding_size(limits_)) {}

double JointSpace::distance(const double* a, const double* b) const {
    // Term by term as the embedding difference, without materialising the embeddings.
    double sum = 0.0;
    for (std::size_t i = 0; i < limits_.size(); ++i) {
        const double w = weights_[i];
        if (limits_[i]) {
            const double d = w * a[i] - w * b[i];
            sum += d * d;
        } else {
            // With w = 2, angles 0 and pi give dc = 4 and ds near 0, so a distance of 4: the chord
            // across the circle, not the arc of 2 pi.
            const double dc = w * std::cos(a[i]) - w * std::cos(b[i]);
            const double ds = w * std::sin(a[i]) - w * std::sin(b[i]);
            sum += dc * dc + ds * ds;
        }
    }
    return std::sqrt(sum);
}

// Weights play no part here, and t is not clamped, so values outside [0, 1] extrapolate. For a
// wrapping joint going from 3.0 to -3.0, the short turn is about 0.283; t = 0.75 reaches 3.212,
// which wraps to about -3.071.
void JointSpace::interpolate(const double* a, const double* b, const double t, double* out) const {
    for (std::size_t i = 0; i < limits_.size(); ++i) {
        if (limits_[i]) {
            out[i] = (1.0 - t) * a[i] + t * b[i];
        } else {
            // The end itself at t = 1, not the start turned by a rounded difference.
            out[i] = wrap_angle(t == 1.0 ? b[i] : a[i] + t * angle_difference(a[i], b[i]));
        }
    }
}

// The write position runs ahead of the joint index after each wrapping joint, so out needs
// embedding_dimension() slots. Slot order and weighting must stay in step with embedding_size()
// and distance().
void JointSpace::embed(const double* state, double* out) const {
    int at = 0;
    for (std::size_t i = 0; i < limits_.size(); ++i) {
        const double w = weights_[i];
        if (limits_[i]) {
            out[at++] = w * state[i];
        } else {
            out[at++] = w * std::cos(state[i]);
            out[at++] = w * std::sin(state[i]);
        }
    }
}
