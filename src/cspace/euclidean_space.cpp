/*
 * Measures, blends and embeds states of a box in which a state serves as its own embedding. Bounds
 * go through a wrap check on their way to the base class, and the other methods work coordinate by
 * coordinate on raw arrays, so each array passed in must hold at least dimension() values.
 */
#include "cspace/euclidean_space.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

std::vector<CoordinateBounds> without_wraps(std::vector<CoordinateBounds> bounds) {
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        if (bounds[i].wraps) {
            throw std::invalid_argument("EuclideanSpace: coordinate " + std::to_string(i) +
                                        " wraps, and Euclidean coordinates never do");
        }
    }
    return bounds;
}

}  // namespace

EuclideanSpace::EuclideanSpace(std::vector<CoordinateBounds> bounds)
    : StateSpace(without_wraps(std::move(bounds))) {}

double EuclideanSpace::distance(const double* a, const double* b) const {
    const int n = dimension();
    // The kd-tree's own formula, so that distances order states exactly as its searches do.
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double d = b[i] - a[i];
        sum += d * d;
    }
    return std::sqrt(sum);
}

void EuclideanSpace::interpolate(const double* a, const double* b, double t, double* out) const {
    const int n = dimension();
    // The ends are returned exactly, so that a motion's end is the state it was asked to reach.
    if (t <= 0.0) {
        std::copy_n(a, n, out);
        return;
    }
    if (t >= 1.0) {
        std::copy_n(b, n, out);
        return;
    }
    // Only t strictly between 0 and 1 gets here, or NaN, which fails both tests above. From 2 to
    // 6, t = 0.25 gives 3.
    for (int i = 0; i < n; ++i) out[i] = a[i] + t * (b[i] - a[i]);
}

void EuclideanSpace::embed(const double* state, double* out) const {
    std::copy_n(state, dimension(), out);
}

std::vector<CoordinateBounds> box_bounds(const std::vector<double>& low,
                                         const std::vector<double>& high) {
    // Checked first because the loop indexes high by the length of low. Two empty lists pass and
    // give empty bounds.
    if (low.size() != high.size()) {
        throw std::invalid_argument("box_bounds: " + std::to_string(low.size()) + " lows and " +
                                    std::to_string(high.size()) + " highs");
    }
    std::vector<CoordinateBounds> bounds;
    bounds.reserve(low.size());
    for (std::size_t i = 0; i < low.size(); ++i) bounds.push_back({low[i], high[i], false});
    return bounds;
}
