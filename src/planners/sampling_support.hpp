#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "cspace/state_space.hpp"
#include "cspace/validity.hpp"

// Pieces the samplers share: the uniform-or-special choice, nearby draws, batched checks.
namespace sampling {

// Throws unless `scale` is positive and finite and `share` lies in [0, 1].
inline void check_parameters(const std::string& sampler, double scale, double share) {
    if (!(std::isfinite(scale) && scale > 0.0)) {
        throw std::invalid_argument(sampler + ": scale must be positive and finite, not " +
                                    std::to_string(scale));
    }
    if (!(share >= 0.0 && share <= 1.0)) {
        throw std::invalid_argument(sampler + ": uniform_share must lie in [0, 1], not " +
                                    std::to_string(share));
    }
}

// Whether the next attempt is a plain uniform one. Always draws one number, whatever the share,
// so that the sequence of draws has one shape for every share.
inline bool uniform_attempt(Engine& engine, double share) {
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine) < share;
}

// Writes a state at a normal deviation of scale times each coordinate's range from `from` into
// `out`; wrapping coordinates come back into their range. Returns false when a non-wrapping
// coordinate leaves its bounds: such a state is outside the world, so treated as invalid
// without asking the checker. Draws exactly one number per coordinate.
inline bool draw_nearby(const StateSpace& space, Engine& engine, const double* from, double scale,
                        double* out) {
    bool inside = true;
    const std::vector<CoordinateBounds>& bounds = space.bounds();
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        const double deviation = scale * (bounds[i].high - bounds[i].low);
        // A coordinate with no width stays put, but still takes its one draw.
        const double step = std::normal_distribution<double>(0.0, 1.0)(engine);
        out[i] = deviation > 0.0 ? from[i] + deviation * step : from[i];
        if (!bounds[i].wraps && (out[i] < bounds[i].low || out[i] > bounds[i].high)) {
            inside = false;
        }
    }
    space.normalise(out);
    return inside;
}

// Whether every non-wrapping coordinate of `state` lies within its bounds.
inline bool within_bounds(const StateSpace& space, const double* state) {
    const std::vector<CoordinateBounds>& bounds = space.bounds();
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        if (!bounds[i].wraps && (state[i] < bounds[i].low || state[i] > bounds[i].high)) {
            return false;
        }
    }
    return true;
}

// Asks the checker about the rows of `states` listed in `rows` in one call; flags come back
// indexed like `rows`.
inline std::vector<std::uint8_t> check_rows(const ValidityChecker& checker,
                                            const std::vector<double>& states,
                                            const std::vector<std::size_t>& rows, int dimension) {
    std::vector<std::uint8_t> flags(rows.size(), 0);
    if (rows.empty()) return flags;
    const std::size_t width = static_cast<std::size_t>(dimension);
    std::vector<double> gathered(rows.size() * width);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < width; ++c)
            gathered[r * width + c] = states[rows[r] * width + c];
    }
    checker.valid_states(gathered.data(), rows.size(), flags.data());
    return flags;
}

// The draws of a sampler that pairs each uniform state with a nearby one: `first` holds every
// attempt's uniform state, `second` its nearby partner (unset on plain attempts), and
// `first_valid` the checker's answer for every first state.
struct PairedDraws {
    std::vector<double> first;
    std::vector<double> second;
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> second_inside;
    std::vector<std::uint8_t> first_valid;
};

// Makes every draw first, in attempt order, so that the engine's sequence never depends on
// what the checker answers; then asks about all first states in one batch.
inline PairedDraws draw_pairs(const PlanningSpace& space, Engine& engine, std::size_t attempts,
                              double scale, double share) {
    const int dimension = space.states.dimension();
    const std::size_t width = static_cast<std::size_t>(dimension);
    PairedDraws draws;
    draws.first.resize(attempts * width);
    draws.second.resize(attempts * width);
    draws.plain.assign(attempts, 0);
    draws.second_inside.assign(attempts, 0);
    for (std::size_t a = 0; a < attempts; ++a) {
        draws.plain[a] = uniform_attempt(engine, share);
        space.states.sample_uniform(engine, draws.first.data() + a * width);
        if (draws.plain[a]) continue;
        draws.second_inside[a] = draw_nearby(space.states, engine, draws.first.data() + a * width,
                                             scale, draws.second.data() + a * width);
    }
    std::vector<std::size_t> all(attempts);
    for (std::size_t a = 0; a < attempts; ++a) all[a] = a;
    draws.first_valid = check_rows(space.validity, draws.first, all, dimension);
    return draws;
}

// Appends row `row` of `states` to `out`.
inline void append_row(const std::vector<double>& states, std::size_t row, int dimension,
                       std::vector<double>& out) {
    const std::size_t width = static_cast<std::size_t>(dimension);
    out.insert(out.end(), states.begin() + static_cast<std::ptrdiff_t>(row * width),
               states.begin() + static_cast<std::ptrdiff_t>((row + 1) * width));
}

}  // namespace sampling
