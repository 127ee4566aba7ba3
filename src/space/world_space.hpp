#pragma once

#include <Eigen/Dense>
#include <cstdint>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "geometry/polygon.hpp"
#include "space/polygon_space.hpp"

// How a transition between two points is priced.
enum class TransitionCost {
    kLength,         // Euclidean length: least-cost paths are shortest paths
    kSquaredLength,  // squared length, as PolygonSpace prices transitions
};

// A polygon space with a random engine of its own, seeded by the caller, so that the same seed
// gives the same samples on every run. Validity is PolygonSpace's; the cost is chosen.
class WorldSpace : public PolygonSpace {
  public:
    WorldSpace(std::vector<Polygon> polygons, std::pair<double, double> x_bounds,
               std::pair<double, double> y_bounds, std::uint64_t seed, TransitionCost cost);

    // Draws from this space's own engine. Safe to call from several threads at once: the
    // draws are serialised, so the sequence each caller sees depends on the interleaving.
    Eigen::MatrixXd sample_free_space(int n) const override;
    double transition_cost(const Eigen::VectorXd& from, const Eigen::VectorXd& to) const override;

    TransitionCost cost() const { return cost_; }
    std::uint64_t seed() const { return seed_; }

  private:
    const std::uint64_t seed_;
    const TransitionCost cost_;
    mutable std::mutex engine_mutex_;
    mutable std::mt19937 engine_;
};
