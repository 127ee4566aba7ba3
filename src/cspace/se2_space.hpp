#pragma once

#include <Eigen/Dense>

#include "cspace/state_space.hpp"

// Poses of a rigid body in the plane: (x, y, theta), x and y within a rectangle, theta a
// wrapping angle in [-pi, pi).
//
// The metric is the chord metric: the Euclidean distance between the embeddings
// (x, y, w cos theta, w sin theta), where w is the body's radius (the farthest any point of the
// body lies from its reference point). A turn by dtheta then counts 2 w sin(|dtheta| / 2), the
// straight distance a body point at radius w travels, which for small turns is the arc w |dtheta|
// it sweeps. The arc metric itself (w times the short way round) is not the distance between any
// embedding in Euclidean space, so a kd-tree over it could only answer nearest queries
// approximately; with the chord metric the kd-tree over embeddings is exact. Both metrics rank
// rotations the same way, and they differ by at most a factor pi / 2.
//
// Motions interpolate x and y linearly and turn theta the short way round at a constant rate.
class SE2Space : public StateSpace {
  public:
    // Throws std::invalid_argument unless low < high on both axes (finite) and the weight is
    // finite and not negative.
    SE2Space(const Eigen::Vector2d& low, const Eigen::Vector2d& high, double weight);

    double distance(const double* a, const double* b) const override;
    void interpolate(const double* a, const double* b, double t, double* out) const override;
    int embedding_dimension() const override { return kEmbeddingDimension; }
    void embed(const double* state, double* out) const override;

    double weight() const { return weight_; }

    static constexpr int kEmbeddingDimension = 4;

  private:
    const double weight_;
};
