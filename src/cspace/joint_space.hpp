#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "cspace/state_space.hpp"

// Joint angles of a serial arm, one coordinate per joint. A joint without limits wraps: its
// angle lives in [-pi, pi) and turns the short way round. A joint with limits (low, high) is a
// plain interval and moves linearly.
//
// The metric is the chord metric: the Euclidean distance between the embeddings, in which a
// wrapping joint i contributes (w_i cos q_i, w_i sin q_i) and a limited joint w_i q_i. A
// wrapping joint's turn by dq then counts 2 w_i sin(|dq| / 2) rather than the arc w_i |dq|: the
// arc metric on a circle is not the distance between embedded points of any Euclidean space, so
// a kd-tree could only approximate nearest neighbours under it, while under the chord metric the
// kd-tree over embeddings is exact. The two agree for small turns and differ by at most pi / 2.
//
// The weights w_i say how much a unit turn of joint i moves the arm; for a planar arm, the
// length of the arm beyond the joint (see planar_arm_weights), so that distance tracks how far
// the arm's points travel.
class JointSpace : public StateSpace {
  public:
    using Limits = std::optional<std::pair<double, double>>;

    // One entry of `limits` and of `weights` per joint. Throws std::invalid_argument for no
    // joints, lengths that differ, a weight that is negative or not finite, or limits that are
    // not finite with low < high.
    JointSpace(std::vector<Limits> limits, std::vector<double> weights);

    double distance(const double* a, const double* b) const override;
    void interpolate(const double* a, const double* b, double t, double* out) const override;
    int embedding_dimension() const override { return embedding_dimension_; }
    void embed(const double* state, double* out) const override;

    const std::vector<double>& weights() const { return weights_; }
    const std::vector<Limits>& limits() const { return limits_; }

  private:
    const std::vector<Limits> limits_;
    const std::vector<double> weights_;
    const int embedding_dimension_;
};
