/*
 * Adds a privately seeded engine and a choice of cost to the polygon space, leaving the geometry
 * and the drawing procedure to the base class.
 */
#include "space/world_space.hpp"

#include <cmath>

#include "kdtree/exceptions.hpp"

namespace {

// Both halves of the seed reach the engine, so seeds that differ only in their high bits give
// different sequences.
std::mt19937 seeded_engine(std::uint64_t seed) {
    // Given the 64-bit seed directly, the engine would reduce it modulo 2^32, so 1 and 2^32 + 1
    // would coincide; split, they are {1, 0} and {1, 1}.
    std::seed_seq sequence{static_cast<std::uint32_t>(seed & 0xffffffffu),
                           static_cast<std::uint32_t>(seed >> 32)};
    return std::mt19937(sequence);
}

}  // namespace

WorldSpace::WorldSpace(std::vector<Polygon> polygons, std::pair<double, double> x_bounds,
                       std::pair<double, double> y_bounds, std::uint64_t seed, TransitionCost cost)
    : PolygonSpace(std::move(polygons), x_bounds, y_bounds),
      seed_(seed),
      cost_(cost),
      engine_(seeded_engine(seed)) {}

Eigen::MatrixXd WorldSpace::sample_free_space(int n) const {
    const std::lock_guard<std::mutex> lock(engine_mutex_);
    return sample_with(engine_, n);
}

double WorldSpace::transition_cost(const Eigen::VectorXd& from, const Eigen::VectorXd& to) const {
    const double squared = PolygonSpace::transition_cost(from, to);
    // From (0, 0) to (3, 4) the base gives 25, and kLength turns it into 5.
    return cost_ == TransitionCost::kLength ? std::sqrt(squared) : squared;
}
