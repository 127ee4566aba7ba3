#pragma once

#include <vector>

#include "cspace/state_space.hpp"

// R^n within a box: the Euclidean metric, straight-line interpolation, and states that are their
// own embedding. No coordinate wraps.
class EuclideanSpace : public StateSpace {
  public:
    // Throws std::invalid_argument for no coordinates, bounds that are not finite and in order,
    // or a wrapping coordinate.
    explicit EuclideanSpace(std::vector<CoordinateBounds> bounds);

    double distance(const double* a, const double* b) const override;
    void interpolate(const double* a, const double* b, double t, double* out) const override;
    int embedding_dimension() const override { return dimension(); }
    void embed(const double* state, double* out) const override;
    bool embedding_is_identity() const override { return true; }
};

// Bounds of a box with the given ranges, none wrapping.
std::vector<CoordinateBounds> box_bounds(const std::vector<double>& low,
                                         const std::vector<double>& high);
