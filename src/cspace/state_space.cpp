/*
 * Checks a space's coordinate ranges once, at construction, so that uniform sampling and angle
 * wrapping can use finite, ordered bounds without testing them again. Both walk the same bounds
 * table, whose index order is the layout of a state array.
 */
#include "cspace/state_space.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "cspace/angle.hpp"

StateSpace::StateSpace(std::vector<CoordinateBounds> bounds) : bounds_(std::move(bounds)) {
    if (bounds_.empty())
        throw std::invalid_argument("StateSpace: a space needs at least one coordinate");
    for (std::size_t i = 0; i < bounds_.size(); ++i) {
        const CoordinateBounds& b = bounds_[i];
        // Equal bounds pass: the coordinate is then fixed, since sampling adds a multiple of zero
        // to low.
        if (!std::isfinite(b.low) || !std::isfinite(b.high) || !(b.low <= b.high)) {
            throw std::invalid_argument("StateSpace: coordinate " + std::to_string(i) +
                                        " has bounds [" + std::to_string(b.low) + ", " +
                                        std::to_string(b.high) +
                                        "], not two finite numbers in order");
        }
    }
}

void StateSpace::sample_uniform(Engine& engine, double* out) const {
    for (std::size_t i = 0; i < bounds_.size(); ++i) {
        const CoordinateBounds& b = bounds_[i];
        // generate_canonical lies in [0, 1): a wrapping coordinate never lands on its upper end,
        // which names the same angle as the lower one.
        const double canonical = std::generate_canonical<double, 53>(engine);
        out[i] = b.low + canonical * (b.high - b.low);
    }
}

void StateSpace::normalise(double* state) const {
    for (std::size_t i = 0; i < bounds_.size(); ++i) {
        // Other coordinates stay as they are, even outside their bounds: nothing is clamped here.
        if (!bounds_[i].wraps) continue;
        state[i] = wrap_angle(state[i]);
    }
}
